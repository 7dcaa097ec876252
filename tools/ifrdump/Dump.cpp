#include "Dump.h"

#include <cstdio>
#include <string_view>

#include "efi/Hii.h"
#include "ifr/Text.h"

namespace ifrdump {
namespace {

using ifr::Hex;

const char* ContainerName(ifr::Container c) {
  switch (c) {
    case ifr::Container::PackageList: return "package list";
    case ifr::Container::PackageArray: return "length-prefixed package array";
    case ifr::Container::FormsPackage: return "forms package";
    case ifr::Container::StringPackage: return "string package";
  }
  return "?";
}

const char* PackageTypeName(std::uint8_t type) {
  switch (type) {
    case EFI_HII_PACKAGE_TYPE_GUID: return "guid";
    case EFI_HII_PACKAGE_FORMS: return "forms";
    case EFI_HII_PACKAGE_STRINGS: return "strings";
    case EFI_HII_PACKAGE_FONTS: return "fonts";
    case EFI_HII_PACKAGE_IMAGES: return "images";
    case EFI_HII_PACKAGE_SIMPLE_FONTS: return "simple fonts";
    case EFI_HII_PACKAGE_DEVICE_PATH: return "device path";
    case EFI_HII_PACKAGE_KEYBOARD_LAYOUT: return "keyboard layout";
    case EFI_HII_PACKAGE_ANIMATIONS: return "animations";
    case EFI_HII_PACKAGE_END: return "end";
    default: return "other";
  }
}

std::string Quoted(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    if (c == '\n') {
      s += "\\n";
      continue;
    }
    s += c;
  }
  return s + "\"";
}

class Printer {
 public:
  Printer(const ifr::Packages& packages, const ifr::StringPackage* strings, std::ostream& out)
      : packages_(packages), strings_(strings), out_(out) {}

  void Run(bool listStrings) {
    out_ << ContainerName(packages_.container) << ", length " << Hex(packages_.declaredLength);
    if (packages_.listGuid) out_ << ", GUID " << packages_.listGuid->ToString();
    out_ << "\n";
    for (const ifr::PackageInfo& p : packages_.packages) {
      out_ << "  package at " << Hex(p.offset, 6) << " length " << Hex(p.length) << " type " << Hex(p.type, 2) << " ("
           << PackageTypeName(p.type) << ")\n";
    }
    for (const ifr::StringPackage& s : packages_.strings) StringSummary(s);
    if (strings_ != nullptr) out_ << "strings resolved in " << strings_->language << "\n";
    if (listStrings && strings_ != nullptr) StringList(*strings_);
    for (const ifr::FormsPackage& f : packages_.forms) Forms(f);
  }

 private:
  std::string Str(std::uint16_t id) const {
    std::string s = Hex(id);
    if (id == 0 || strings_ == nullptr) return s;
    const std::u16string* text = strings_->Find(id);
    if (text == nullptr) return s + " (no text in " + strings_->language + ")";
    return s + " " + Quoted(ifr::ToUtf8(*text));
  }

  void StringSummary(const ifr::StringPackage& s) {
    out_ << "string package at " << Hex(s.offset, 6) << " length " << Hex(s.length) << ": language "
         << Quoted(s.language) << ", name " << Hex(s.languageName);
    if (const std::u16string* name = s.Find(s.languageName)) out_ << " " << Quoted(ifr::ToUtf8(*name));
    out_ << ", HdrSize " << Hex(s.hdrSize) << ", StringInfoOffset " << Hex(s.stringInfoOffset) << ", "
         << s.strings.size() << " strings, " << s.skipped.size() << " skipped ids, last id " << Hex(s.lastId) << "\n";
  }

  void StringList(const ifr::StringPackage& s) {
    for (const auto& [id, text] : s.strings) out_ << "  string " << Hex(id, 4) << " " << Quoted(ifr::ToUtf8(text)) << "\n";
  }

  static std::string QuestionFlags(std::uint8_t f) {
    std::string s = Hex(f, 2);
    std::string names;
    auto add = [&](std::uint8_t bit, const char* name) {
      if ((f & bit) != 0) names += std::string(names.empty() ? "" : ",") + name;
    };
    add(EFI_IFR_FLAG_READ_ONLY, "read-only");
    add(EFI_IFR_FLAG_CALLBACK, "callback");
    add(EFI_IFR_FLAG_RESET_REQUIRED, "reset-required");
    add(EFI_IFR_FLAG_RECONNECT_REQUIRED, "reconnect-required");
    add(EFI_IFR_FLAG_OPTIONS_ONLY, "options-only");
    return names.empty() ? s : s + " (" + names + ")";
  }

  std::string Conditions(const ifr::FormSet& fs, const std::vector<std::size_t>& chain) const {
    if (chain.empty()) return "";
    std::string s = "  if";
    for (std::size_t i : chain) {
      const ifr::Condition& c = fs.conditions[i];
      s += std::string(" ") + ifr::ConditionKindName(c.kind) + "@" + Hex(c.op.offset, 4);
    }
    return s;
  }

  std::string StatementText(const ifr::FormSet& fs, const ifr::Statement& s) const {
    std::string t = std::string(ifr::StatementKindName(s.kind));
    if (s.kind == ifr::StatementKind::Label) return t + " " + Hex(s.labelNumber, 4) + Conditions(fs, s.conditions);
    if (s.question) {
      const ifr::QuestionHeader& q = *s.question;
      t += " question " + Hex(q.questionId, 4) + " prompt " + Str(q.prompt) + " help " + Str(q.help) + " varstore " +
           Hex(q.varStoreId, 4) + " offset " + Hex(q.varOffset) + " qflags " + QuestionFlags(q.flags);
    } else {
      t += " prompt " + Str(s.prompt) + " help " + Str(s.help);
    }
    switch (s.kind) {
      case ifr::StatementKind::Subtitle: t += " flags " + Hex(s.flags, 2); break;
      case ifr::StatementKind::Text: t += " text-two " + Str(s.textTwo); break;
      case ifr::StatementKind::Ref: t += " to form " + Hex(s.targetForm); break;
      case ifr::StatementKind::Action: t += " config " + Hex(s.questionConfig); break;
      case ifr::StatementKind::OneOf:
      case ifr::StatementKind::Numeric:
        t += " width " + std::to_string(s.width) + " flags " + Hex(s.flags, 2) + " min " + std::to_string(s.minimum) +
             " max " + std::to_string(s.maximum) + " step " + std::to_string(s.step);
        break;
      case ifr::StatementKind::Checkbox:
      case ifr::StatementKind::Date:
      case ifr::StatementKind::Time: t += " flags " + Hex(s.flags, 2); break;
      case ifr::StatementKind::Label: break;
    }
    return t + Conditions(fs, s.conditions);
  }

  std::string RecordText(const ifr::FormsPackage& pkg, const ifr::OpRecord& r) const {
    if (r.role == ifr::OpRole::Skipped) return "skipped: " + pkg.skipped[r.item].reason;
    if (r.role == ifr::OpRole::End || r.role == ifr::OpRole::ExpressionEnd) {
      const ifr::OpRecord& o = pkg.ops[r.opener];
      return std::string(r.role == ifr::OpRole::ExpressionEnd ? "closes expression scope of " : "closes ") +
             ifr::OpcodeName(o.opcode) + " at " + Hex(o.offset, 4);
    }
    const ifr::FormSet& fs = pkg.formSets[r.formSet];
    switch (r.role) {
      case ifr::OpRole::FormSet: {
        std::string t = "guid " + fs.guid.ToString() + " title " + Str(fs.title) + " help " + Str(fs.help) +
                        " flags " + Hex(fs.flags, 2);
        for (const ifr::Guid& g : fs.classGuids) t += " class-guid " + g.ToString();
        return t;
      }
      case ifr::OpRole::Extension:
        return std::string(r.item == EFI_IFR_EXTEND_OP_CLASS ? "class " : "subclass ") + Hex(r.sub, 4);
      case ifr::OpRole::DefaultStore: {
        const ifr::DefaultStore& d = fs.defaultStores[r.item];
        return "default store " + Hex(d.defaultId, 4) + " name " + Str(d.name);
      }
      case ifr::OpRole::VarStore: {
        const ifr::VarStore& v = fs.varStores[r.item];
        return "varstore " + Hex(v.varStoreId, 4) + " " + Quoted(v.name) + " guid " + v.guid.ToString() + " size " +
               Hex(v.size);
      }
      case ifr::OpRole::Form: {
        const ifr::Form& f = fs.forms[r.form];
        return "form " + Hex(f.formId, 4) + " title " + Str(f.title) + Conditions(fs, f.conditions);
      }
      case ifr::OpRole::Statement: return StatementText(fs, fs.forms[r.form].statements[r.item]);
      case ifr::OpRole::Option: {
        const ifr::Option& o = fs.forms[r.form].statements[r.item].options[r.sub];
        std::string t = "option " + Str(o.text) + " value " + std::to_string(o.value) + " type " + Hex(o.type, 2) +
                        " flags " + Hex(o.flags, 2);
        if ((o.flags & EFI_IFR_OPTION_DEFAULT) != 0) t += " (standard default)";
        if ((o.flags & EFI_IFR_OPTION_DEFAULT_MFG) != 0) t += " (manufacturing default)";
        if (o.ignored) t += " (ignored: under a checkbox)";
        return t;
      }
      case ifr::OpRole::Default: {
        const ifr::DefaultValue& d = fs.forms[r.form].statements[r.item].defaults[r.sub];
        std::string t = "default store " + Hex(d.defaultId, 4) + " ";
        if (d.type == EFI_IFR_TYPE_DATE) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "date %04u-%02u-%02u", d.date.year, d.date.month, d.date.day);
          return t + buf;
        }
        if (d.type == EFI_IFR_TYPE_TIME) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "time %02u:%02u:%02u", d.time.hour, d.time.minute, d.time.second);
          return t + buf;
        }
        return t + "value " + std::to_string(d.number);
      }
      case ifr::OpRole::Condition: {
        const ifr::Condition& c = fs.conditions[r.item];
        return "when " + ifr::FormatExpression(c.expression);
      }
      case ifr::OpRole::Expression: {
        const ifr::ExprNode& n = fs.conditions[r.item].expression.nodes[r.sub];
        if (n.kind == ifr::ExprKind::EqIdVal) return "question " + Hex(n.questionId, 4) + " == " + Hex(n.value);
        if (n.kind == ifr::ExprKind::Unsupported) return "unsupported expression opcode";
        return "";
      }
      default: return "";
    }
  }

  void Forms(const ifr::FormsPackage& pkg) {
    out_ << "forms package at " << Hex(pkg.offset, 6) << " length " << Hex(pkg.length) << ": "
         << pkg.formSets.size() << " form set(s), " << pkg.ops.size() << " opcodes";
    if (!pkg.skipped.empty()) out_ << ", " << pkg.skipped.size() << " skipped";
    out_ << "\n";
    for (const ifr::FormSet& fs : pkg.formSets) {
      out_ << "form set " << fs.guid.ToString() << " title " << Str(fs.title) << ": " << fs.forms.size()
           << " form(s), " << fs.varStores.size() << " varstore(s), " << fs.QuestionCount() << " question(s), "
           << fs.conditions.size() << " condition(s)";
      if (fs.classCode) out_ << ", class " << Hex(*fs.classCode, 4);
      if (fs.subclassCode) out_ << ", subclass " << Hex(*fs.subclassCode, 4);
      out_ << "\n";
      for (const ifr::VarStore& v : fs.varStores) {
        out_ << "  varstore " << Hex(v.varStoreId, 4) << " " << Quoted(v.name) << " guid " << v.guid.ToString()
             << " size " << Hex(v.size) << "\n";
      }
    }
    out_ << "  offset    len  opcode\n";
    for (const ifr::OpRecord& r : pkg.ops) {
      out_ << "  " << Hex(r.offset, 6) << " " << (r.length < 10 ? "  " : r.length < 100 ? " " : "")
           << static_cast<unsigned>(r.length) << "  " << std::string(2 * r.depth, ' ') << ifr::OpcodeName(r.opcode)
           << (r.scope ? " {" : "");
      std::string detail = RecordText(pkg, r);
      if (!detail.empty()) out_ << "  " << detail;
      out_ << "\n";
    }
  }

  const ifr::Packages& packages_;
  const ifr::StringPackage* strings_;
  std::ostream& out_;
};

}  // namespace

bool Dump(const ifr::Packages& packages, const DumpOptions& options, std::ostream& out, std::ostream& err) {
  const ifr::StringPackage* strings = nullptr;
  if (!options.language.empty()) {
    strings = packages.FindLanguage(options.language);
    if (strings == nullptr) {
      err << "ifrdump: no string package for language \"" << options.language << "\"";
      if (packages.strings.empty()) {
        err << " (the file holds no string package)";
      } else {
        err << "; present:";
        for (const ifr::StringPackage& s : packages.strings) err << " " << s.language;
      }
      err << "\n";
      return false;
    }
  } else if (!packages.strings.empty()) {
    strings = &packages.strings.front();
  }
  Printer(packages, strings, out).Run(options.listStrings);
  return true;
}

}  // namespace ifrdump
