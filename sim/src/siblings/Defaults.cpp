// The defaults service: factory defaults from the registered forms, custom
// defaults saved from the staging variables, security defaults from the
// Security form set.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ifr/Evaluator.h"
#include "ifr/Reader.h"
#include "sim/Machine.h"
#include "sim/SetupServices.h"
#include "sim/Text.h"

namespace sim {

namespace {

// The standard-default bytes of one varstore.
struct VarStoreDefaults {
  EFI_GUID guid{};
  std::u16string name;
  // Holds just the offsets that some question covers. The other bytes of the variable stay as they
  // are when the defaults are applied, and a later question on the same offset replaces the
  // earlier value.
  std::map<std::size_t, std::uint8_t> bytes;  // offset -> value
};

// Statements of any other kind add no bytes to the defaults.
bool ChangeableKind(ifr::StatementKind kind) {
  return kind == ifr::StatementKind::OneOf || kind == ifr::StatementKind::Numeric ||
         kind == ifr::StatementKind::Checkbox;
}

// The forms packages of every package list registered in the machine's
// HII database, read through the database protocol as a driver reads them.
std::vector<ifr::Packages> RegisteredPackageLists(Machine& machine) {
  // A failure here makes the result shorter and gives no status. With no database the result is
  // empty, no form set is found, and ApplyStandardDefaults answers EFI_NOT_FOUND.
  std::vector<ifr::Packages> out;
  auto* database = static_cast<EFI_HII_DATABASE_PROTOCOL*>(machine.FindProtocol(gEfiHiiDatabaseProtocolGuid));
  if (database == nullptr) return out;
  UINTN size = 0;
  // Sizing call: a zero-sized buffer is answered with EFI_BUFFER_TOO_SMALL and the byte count
  // needed. Another status means there is nothing to list.
  if (database->ListPackageLists(database, EFI_HII_PACKAGE_FORMS, nullptr, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return out;
  std::vector<EFI_HII_HANDLE> handles(size / sizeof(EFI_HII_HANDLE));
  if (EFI_ERROR(database->ListPackageLists(database, EFI_HII_PACKAGE_FORMS, nullptr, &size, handles.data())))
    return out;
  // Sizes are in bytes, so 24 bytes are 3 handles of 8 bytes. The second call may report fewer
  // than the first, and the empty tail must not be read as handles.
  handles.resize(size / sizeof(EFI_HII_HANDLE));
  for (EFI_HII_HANDLE handle : handles) {
    UINTN listSize = 0;
    // The same two steps for one list. A list that cannot be exported is skipped so that the
    // remaining ones still count.
    if (database->ExportPackageLists(database, handle, &listSize, nullptr) != EFI_BUFFER_TOO_SMALL) continue;
    std::vector<std::uint8_t> bytes(listSize);
    if (EFI_ERROR(database->ExportPackageLists(database, handle, &listSize,
                                               reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(bytes.data()))))
      continue;
    bytes.resize(listSize);
    ifr::ReadOptions options;
    options.lenient = true;  // other drivers' form sets may use opcodes outside the subset
    options.strings = false;  // only the forms give defaults
    auto read = ifr::ReadPackageList(bytes, options);
    if (!read) {
      // A list that does not parse is noted as a machine error, and the loop goes on with the next
      // handle.
      machine.Errors().Add("SetupDefaultsProtocol: a registered package list cannot be read: " +
                           read.error().ToString());
      continue;
    }
    out.push_back(std::move(read).value());
  }
  return out;
}

// The stored value of every question of one form set, from the variables.
class StoredValues {
 public:
  // Keeps references to both arguments, so the object must not outlive them. StandardDefaults
  // makes one for each form set, which also bounds the life of the cache.
  StoredValues(Machine& machine, const ifr::FormSet& formSet) : machine_(machine), formSet_(formSet) {}

  // The lookup that ifr::Evaluate calls for question values. The first question with the id
  // decides: if its varstore is unknown, its width is zero or its bytes lie outside the variable,
  // the answer is nullopt and no later duplicate is tried.
  std::optional<std::uint64_t> operator()(std::uint16_t questionId) {
    for (const ifr::Form& form : formSet_.forms) {
      for (const ifr::Statement& s : form.statements) {
        if (!s.question || s.question->questionId != questionId) continue;
        const ifr::VarStore* store = StoreOf(s);
        if (store == nullptr || s.width == 0) return std::nullopt;
        const std::vector<std::uint8_t>* data = Data(*store);
        // The whole value must lie inside the stored data: offset 6 with width 4 needs 10 bytes,
        // so a variable of 8 bytes gives nullopt.
        if (data == nullptr || s.question->varOffset + s.width > data->size()) return std::nullopt;
        std::uint64_t value = 0;
        // Little-endian: the bytes 0x34 0x12 with width 2 give 0x34 | 0x12 << 8 = 0x1234.
        for (std::size_t i = 0; i < s.width; ++i) value |= std::uint64_t{(*data)[s.question->varOffset + i]} << (8 * i);
        return value;
      }
    }
    return std::nullopt;
  }

  // Reads s.question without a test, so the caller must have checked that the statement is a
  // question.
  const ifr::VarStore* StoreOf(const ifr::Statement& s) const {
    for (const ifr::VarStore& v : formSet_.varStores)
      if (v.varStoreId == s.question->varStoreId) return &v;
    return nullptr;
  }

 private:
  // Reads a variable once and answers later calls from the cache. The pointer leads into a
  // std::map node, so it stays valid when other variables are added.
  const std::vector<std::uint8_t>* Data(const ifr::VarStore& store) {
    const std::string key = FormatGuid(store.guid.ToEfi()) + store.name;
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      std::optional<Variable> v =
          machine_.Variables().Find(std::u16string(store.name.begin(), store.name.end()), store.guid.ToEfi());
      it = cache_.emplace(key, v ? std::optional<std::vector<std::uint8_t>>(v->data) : std::nullopt).first;
    }
    return it->second ? &*it->second : nullptr;
  }

  Machine& machine_;
  const ifr::FormSet& formSet_;
  // An entry holding nullopt means the variable was looked up and does not exist; no entry means
  // it was not looked up yet.
  std::map<std::string, std::optional<std::vector<std::uint8_t>>> cache_;
};

// A question inside a DISABLE_IF that holds over the stored values (a
// hidden helper) is not part of the form set: it keeps its bytes.
bool Disabled(const ifr::FormSet& formSet, const ifr::Statement& s, StoredValues& values) {
  for (std::size_t c : s.conditions) {
    // Conditions of other kinds do not count here, so a question that is only suppressed or grayed
    // out still gets its default. An index past the condition list is passed over.
    if (c >= formSet.conditions.size() || formSet.conditions[c].kind != ifr::ConditionKind::DisableIf) continue;
    // A condition that cannot be evaluated disables nothing.
    ifr::Result<bool> r = ifr::Evaluate(formSet.conditions[c].expression, std::ref(values));
    if (r && *r) return true;
  }
  return false;
}

// The standard defaults of the form sets (all, or the one with this GUID):
// what the form data gives each one-of, numeric and check box (default
// store 0), or else the fallback a UEFI browser uses, over the stored
// values.
std::vector<VarStoreDefaults> StandardDefaults(Machine& machine, const EFI_GUID* onlyFormSet, bool* foundFormSet) {
  std::vector<VarStoreDefaults> out;
  *foundFormSet = false;
  for (const ifr::Packages& list : RegisteredPackageLists(machine)) {
    for (const ifr::FormsPackage& package : list.forms) {
      for (const ifr::FormSet& formSet : package.formSets) {
        // A null filter takes every form set. The found flag is set before any question is looked
        // at, so a matching form set without a usable default still ends in success and not in
        // EFI_NOT_FOUND.
        if (onlyFormSet != nullptr && !SameGuid(formSet.guid.ToEfi(), *onlyFormSet)) continue;
        *foundFormSet = true;
        StoredValues values(machine, formSet);
        for (const ifr::Form& form : formSet.forms) {
          for (const ifr::Statement& s : form.statements) {
            // Varstore id 0 means a question without storage in IFR, so there would be no variable
            // to write.
            if (!s.question || s.question->varStoreId == 0 || !ChangeableKind(s.kind)) continue;
            const ifr::VarStore* store = values.StoreOf(s);
            if (store == nullptr || Disabled(formSet, s, values)) continue;
            const std::optional<std::uint64_t> value = ifr::StandardDefaultOrFallback(s);
            if (!value) continue;
            const EFI_GUID guid = store->guid.ToEfi();
            const std::u16string name(store->name.begin(), store->name.end());
            // Entries are merged by GUID and name across form sets and package lists, so
            // ApplyStandardDefaults writes each variable at most once.
            auto it = std::find_if(out.begin(), out.end(),
                                   [&](const VarStoreDefaults& d) { return SameGuid(d.guid, guid) && d.name == name; });
            if (it == out.end()) {
              out.push_back({guid, name, {}});
              // push_back may move the vector's storage, so the iterator has to be taken again.
              it = out.end() - 1;
            }
            for (std::size_t i = 0; i < s.width; ++i) {
              const std::size_t offset = s.question->varOffset + i;
              // The reverse of the read in StoredValues: 0x0102 with width 2 at offset 4 puts 0x02
              // at 4 and 0x01 at 5. Bytes past the declared varstore size are dropped one by one.
              if (offset < store->size) it->bytes[offset] = static_cast<std::uint8_t>(*value >> (8 * i));
            }
          }
        }
      }
    }
  }
  return out;
}

}  // namespace

// OperationEntry builds its error texts from these names, so they match the protocol's member
// names.
const char* DefaultsOperationName(DefaultsOperation operation) {
  switch (operation) {
    case DefaultsOperation::LoadFactory:
      return "LoadFactoryDefaults";
    case DefaultsOperation::LoadCustom:
      return "LoadCustomDefaults";
    case DefaultsOperation::SaveCustom:
      return "SaveCustomDefaults";
    case DefaultsOperation::RestoreSecurity:
      return "RestoreSecurityDefaults";
  }
  return "?";
}

DefaultsService::DefaultsService() : SiblingService(SetupDefaultsProtocolGuid) {
  // The protocol's functions get no interface pointer. One template instance for each operation
  // tells them apart, and each finds the service again through Find.
  protocol_.LoadFactoryDefaults = OperationEntry<DefaultsOperation::LoadFactory>;
  protocol_.LoadCustomDefaults = OperationEntry<DefaultsOperation::LoadCustom>;
  protocol_.SaveCustomDefaults = OperationEntry<DefaultsOperation::SaveCustom>;
  protocol_.RestoreSecurityDefaults = OperationEntry<DefaultsOperation::RestoreSecurity>;
}

template <DefaultsOperation Operation>
EFI_STATUS EFIAPI DefaultsService::OperationEntry(DefaultsRequest* Request) {
  const std::string member = std::string("SetupDefaultsProtocol.") + DefaultsOperationName(Operation);
  auto* self = static_cast<DefaultsService*>(Find(SetupDefaultsProtocolGuid, member.c_str()));
  if (self == nullptr) return EFI_NOT_READY;
  DefaultsCall call;
  call.operation = Operation;
  call.request = Request;
  call.context = Request != nullptr ? Request->Context : nullptr;
  // The order matters: the tests stop at the first failure, so a null request or context is caught
  // before its fields are read.
  call.wellFormed = Request != nullptr && Request->Version == DEFAULTS_REQUEST_VERSION &&
                    std::all_of(Request->Zero, Request->Zero + sizeof Request->Zero, [](UINT8 b) { return b == 0; }) &&
                    Request->Context != nullptr && Request->Context->Kind == DEFAULTS_REQUEST_CONTEXT_KIND &&
                    Request->Context->Reserved == 0;
  if (!call.wellFormed) {
    self->Owner()->Errors().Add(member + ": malformed request");
    call.status = EFI_INVALID_PARAMETER;
  } else if (auto answer = self->answers.find(Operation); answer != self->answers.end()) {
    // A scripted answer replaces the whole operation: no variable is touched and the list of
    // written ones gets no entry. It is looked up after the form check, so a malformed request
    // still gets EFI_INVALID_PARAMETER.
    call.status = answer->second;
  } else {
    call.status = self->Run(Operation, call);
  }
  // Recorded last, so that the copy holds the final status and the variables written.
  self->calls_.push_back(call);
  return call.status;
}

EFI_STATUS DefaultsService::Run(DefaultsOperation operation, DefaultsCall& call) {
  switch (operation) {
    case DefaultsOperation::LoadFactory:
      return ApplyStandardDefaults(nullptr, call);
    case DefaultsOperation::LoadCustom:
      return LoadCustom(call);
    case DefaultsOperation::SaveCustom:
      return SaveCustom();
    case DefaultsOperation::RestoreSecurity:
      return ApplyStandardDefaults(&securityFormSetGuid, call);
  }
  return EFI_UNSUPPORTED;
}

// Lays the default bytes over the stored content and writes back what changed. EFI_NOT_FOUND means
// that no form set matched; a variable that does not exist is no error.
EFI_STATUS DefaultsService::ApplyStandardDefaults(const EFI_GUID* onlyFormSet, DefaultsCall& call) {
  Machine& machine = *Owner();
  bool found = false;
  const std::vector<VarStoreDefaults> defaults = StandardDefaults(machine, onlyFormSet, &found);
  if (!found) return EFI_NOT_FOUND;
  EFI_STATUS result = EFI_SUCCESS;
  for (const VarStoreDefaults& d : defaults) {
    if (d.bytes.empty()) continue;
    std::optional<Variable> stored = machine.Variables().Find(d.name, d.guid);
    if (!stored) continue;  // settings variables are never created
    std::vector<std::uint8_t> data = stored->data;
    // The variable keeps its size: with 4 stored bytes and defaults at offsets 3 and 4, only
    // offset 3 is set.
    for (const auto& [offset, value] : d.bytes)
      if (offset < data.size()) data[offset] = value;
    if (data == stored->data) continue;
    const EFI_STATUS status = machine.Variables().Put(d.name, d.guid, stored->attributes, data);
    // The first failure becomes the result, but the loop goes on, so an error can come together
    // with variables already written.
    if (EFI_ERROR(status) && result == EFI_SUCCESS) result = status;
    if (!EFI_ERROR(status)) call.written.emplace_back(d.name, d.guid);
  }
  return result;
}

// Takes a snapshot of the staging variables under their names without the suffix, which are the
// names LoadCustom later writes to.
EFI_STATUS DefaultsService::SaveCustom() {
  std::vector<SavedVarStore> saved;
  for (const Variable& v : Owner()->Variables().All()) {
    // The attributes must match exactly, so a variable that is also non-volatile or visible at
    // runtime is not taken. A name that is nothing but the suffix is left out, since it would
    // leave an empty name.
    if (v.attributes != EFI_VARIABLE_BOOTSERVICE_ACCESS || v.name.size() <= kStagingSuffix.size()) continue;
    if (std::u16string_view(v.name).substr(v.name.size() - kStagingSuffix.size()) != kStagingSuffix) continue;
    saved.push_back({v.guid, v.name.substr(0, v.name.size() - kStagingSuffix.size()), v.data});
  }
  // Returning before the assignment keeps the previous snapshot when there is nothing to save.
  if (saved.empty()) return EFI_NOT_FOUND;
  custom_ = std::move(saved);
  return EFI_SUCCESS;
}

EFI_STATUS DefaultsService::LoadCustom(DefaultsCall& call) {
  if (custom_.empty()) return EFI_NOT_FOUND;
  Machine& machine = *Owner();
  EFI_STATUS result = EFI_SUCCESS;
  for (const SavedVarStore& s : custom_) {
    std::optional<Variable> stored = machine.Variables().Find(s.name, s.guid);
    // The whole content is replaced here, so the sizes must agree: a snapshot of 16 bytes is not
    // put into a variable of 20. Missing, resized and already equal variables are skipped without
    // an error.
    if (!stored || stored->data.size() != s.bytes.size() || stored->data == s.bytes) continue;
    const EFI_STATUS status = machine.Variables().Put(s.name, s.guid, stored->attributes, s.bytes);
    if (EFI_ERROR(status) && result == EFI_SUCCESS) result = status;
    if (!EFI_ERROR(status)) call.written.emplace_back(s.name, s.guid);
  }
  return result;
}

}  // namespace sim
