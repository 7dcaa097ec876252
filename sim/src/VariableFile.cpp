// The non-volatile store file of VariableStore (format in VariableStore.h).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/Text.h"
#include "sim/VariableStore.h"

namespace sim {
namespace {

constexpr char kMagic[8] = {'S', 'I', 'M', 'N', 'V', 'R', 'A', 'M'};
// 8 bytes of magic, 4 of format version and 4 of record count, which LoadNonVolatile reads at
// offsets 0, 8 and 12.
constexpr std::size_t kHeaderSize = 16;
// Three 32-bit fields (name size, data size, attributes) at offsets 0, 4 and 8, then the 16-byte
// GUID at offset 12.
constexpr std::size_t kRecordHeaderSize = 28;
constexpr std::size_t kChecksumSize = 4;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check: the caller must know that at + 4 bytes lie within the span.
std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  return v;
}

std::string Hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

// Call this before anything else that may change errno, including cleanup such as close and
// unlink.
std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

// Records follow the order of the map (GUID bytes, then name), so equal contents always give an
// identical image.
std::vector<std::uint8_t> VariableStore::SerializeNonVolatile() const {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof(kMagic));
  PutU32(out, kFileVersion);
  // The count precedes the records in the image, so a first pass has to find it. Its condition
  // must match the filter of the second loop, or loading fails on the record count.
  std::uint32_t count = 0;
  for (const auto& [key, record] : vars_)
    if (record.attributes & EFI_VARIABLE_NON_VOLATILE) ++count;
  PutU32(out, count);
  for (const auto& [key, record] : vars_) {
    if ((record.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) continue;
    // The size is in bytes and includes the terminator: a name of 4 units gives (4 + 1) * 2 = 10.
    PutU32(out, static_cast<std::uint32_t>((key.name.size() + 1) * 2));
    PutU32(out, static_cast<std::uint32_t>(record.data.size()));
    PutU32(out, record.attributes);
    const auto* guid = reinterpret_cast<const std::uint8_t*>(&key.guid);
    out.insert(out.end(), guid, guid + sizeof(EFI_GUID));
    for (char16_t unit : key.name) {
      out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), record.data.begin(), record.data.end());
  }
  // The argument is computed before PutU32 appends to the vector, so the checksum covers
  // everything from the magic to the last record but not itself.
  PutU32(out, Crc32(out));
  return out;
}

// Parses the image into a separate map and touches vars_ only after the last check, so a failure
// at any point leaves the store as it was.
Outcome VariableStore::LoadNonVolatile(std::span<const std::uint8_t> image) {
  // At least 16 + 4 = 20 bytes. This also guarantees that end is not below kHeaderSize, on which
  // the subtractions in the loop depend.
  if (image.size() < kHeaderSize + kChecksumSize) {
    return Outcome::Failure("truncated: " + std::to_string(image.size()) + " bytes, a store file has at least " +
                            std::to_string(kHeaderSize + kChecksumSize));
  }
  if (std::memcmp(image.data(), kMagic, sizeof(kMagic)) != 0) return Outcome::Failure("bad magic: not a store file");
  const std::uint32_t version = GetU32(image, 8);
  if (version != kFileVersion) {
    return Outcome::Failure("unsupported format version " + std::to_string(version) + " (expected " +
                            std::to_string(kFileVersion) + ")");
  }
  const std::uint32_t count = GetU32(image, 12);
  const std::size_t end = image.size() - kChecksumSize;  // records end where the checksum starts

  std::map<Key, Record> loaded;
  std::size_t used = 0;
  std::size_t at = kHeaderSize;
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::string where = "record " + std::to_string(index);
    // The subtraction cannot wrap, because each accepted record was checked to fit before at moved
    // past it.
    if (end - at < kRecordHeaderSize) {
      return Outcome::Failure("truncated: " + where + " of " + std::to_string(count) + " has no complete header");
    }
    const std::uint32_t nameSize = GetU32(image, at);
    const std::uint32_t dataSize = GetU32(image, at + 4);
    const std::uint32_t attributes = GetU32(image, at + 8);
    EFI_GUID guid;
    std::memcpy(&guid, image.data() + at + 12, sizeof(guid));
    at += kRecordHeaderSize;
    // 4 bytes is the shortest valid name: one UTF-16 unit and its terminator.
    if (nameSize < 4 || nameSize % 2 != 0) {
      return Outcome::Failure(where + ": bad name size " + std::to_string(nameSize) + " (even, at least 4)");
    }
    if (dataSize == 0) return Outcome::Failure(where + ": data size 0");
    // The sum is formed in 64 bits. In 32 bits, a name size of 0xFFFFFFFE plus a data size of 4
    // would wrap to 2 and pass.
    if (static_cast<std::uint64_t>(nameSize) + dataSize > end - at) {
      return Outcome::Failure("truncated: " + where + " needs " + std::to_string(nameSize + std::uint64_t{dataSize}) +
                              " bytes of name and data, " + std::to_string(end - at) + " remain");
    }
    std::u16string name;
    // Stops ahead of the terminator: with nameSize 10, k takes 0, 2, 4 and 6, which gives 4 units.
    for (std::size_t k = 0; k + 2 < nameSize; k += 2) {
      char16_t unit = static_cast<char16_t>(image[at + k] | (image[at + k + 1] << 8));
      if (unit == 0) return Outcome::Failure(where + ": NUL inside the name");
      name.push_back(unit);
    }
    if (image[at + nameSize - 2] != 0 || image[at + nameSize - 1] != 0) {
      return Outcome::Failure(where + ": name is not NUL-terminated");
    }
    const std::string label = where + " (" + Utf8Of(name) + " " + FormatGuid(guid) + ")";
    if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      return Outcome::Failure(label + ": attributes " + Hex32(attributes) + " lack NON_VOLATILE");
    }
    // CheckAttributeBits accepts APPEND_WRITE because it is valid in a call. Write strips it
    // before storing, so it has no place in a stored record and is refused separately.
    if ((attributes & EFI_VARIABLE_APPEND_WRITE) != 0 || CheckAttributeBits(attributes) != EFI_SUCCESS) {
      return Outcome::Failure(label + ": unsupported attributes " + Hex32(attributes));
    }
    if (nameSize + static_cast<std::size_t>(dataSize) > limits_.maxVariableBytes) {
      return Outcome::Failure(label + ": " + std::to_string(nameSize + std::size_t{dataSize}) +
                              " bytes exceed the variable size limit " + std::to_string(limits_.maxVariableBytes));
    }
    Key key{guid, name};
    if (loaded.contains(key)) return Outcome::Failure(label + ": duplicate variable");
    // Volatile variables survive the swap below, and merge would skip a loaded record whose key is
    // still in vars_. Existing non-volatile ones are no conflict, since they are erased first.
    auto existing = vars_.find(key);
    if (existing != vars_.end() && (existing->second.attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      return Outcome::Failure(label + ": a volatile variable of that name exists");
    }
    // Must come before the key is moved into the map, because Footprint reads its name.
    used += Footprint(key, dataSize);
    const std::uint8_t* data = image.data() + at + nameSize;
    loaded.emplace(std::move(key), Record{attributes, std::vector<std::uint8_t>(data, data + dataSize)});
    at += nameSize + dataSize;
  }
  if (at != end) {
    return Outcome::Failure(std::to_string(end - at) + " unexpected byte(s) after record " +
                            std::to_string(count == 0 ? 0 : count - 1) + " (record count " + std::to_string(count) +
                            ")");
  }
  // Compared after the structure, so a truncated or malformed image is reported by its specific
  // defect instead of a general mismatch.
  const std::uint32_t stored = GetU32(image, end);
  const std::uint32_t computed = Crc32(image.first(end));
  if (stored != computed) {
    return Outcome::Failure("checksum mismatch: file says " + Hex32(stored) + ", contents give " + Hex32(computed));
  }
  if (used > limits_.nonVolatileBytes) {
    return Outcome::Failure("store needs " + std::to_string(used) + " bytes, capacity is " +
                            std::to_string(limits_.nonVolatileBytes));
  }
  // Everything checked: swap the non-volatile variables.
  for (auto it = vars_.begin(); it != vars_.end();) {
    it = (it->second.attributes & EFI_VARIABLE_NON_VOLATILE) ? vars_.erase(it) : std::next(it);
  }
  // Moves the nodes over without copying. The checks above ruled out equal keys, so none stay
  // behind in loaded.
  vars_.merge(loaded);
  return Outcome::Success();
}

// Writes a temporary file in full, flushes it and renames it over the target, so a failure before
// the rename leaves the previous store file in place.
Outcome VariableStore::SaveNonVolatileFile(const std::filesystem::path& path) const {
  static std::atomic<unsigned> serial{0};
  const std::vector<std::uint8_t> image = SerializeNonVolatile();
  std::filesystem::path temp = path;
  // The process id separates concurrent processes and the counter separates calls within one.
  // Appending to the path keeps the temporary file in the target's directory, as rename cannot
  // cross file systems.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Outcome::Failure("cannot create " + temp.string() + ": " + ErrnoText());
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop goes on from the count reached so far.
  while (written < image.size()) {
    const ssize_t n = ::write(fd, image.data() + written, image.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before close and unlink, either of which may overwrite errno.
      const std::string why = ErrnoText();
      ::close(fd);
      ::unlink(temp.c_str());
      return Outcome::Failure("cannot write " + temp.string() + ": " + why);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = ErrnoText();
    ::unlink(temp.c_str());
    return Outcome::Failure("cannot flush " + temp.string() + ": " + why);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = ErrnoText();
    ::unlink(temp.c_str());
    return Outcome::Failure("cannot replace " + path.string() + ": " + why);
  }
  return Outcome::Success();
}

Outcome VariableStore::LoadNonVolatileFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Outcome::Failure("cannot open " + path.string() + ": " + ErrnoText());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Outcome::Failure("cannot read " + path.string());
  Outcome result = LoadNonVolatile(image);
  if (!result) result.message = path.string() + ": " + result.message;
  return result;
}

}  // namespace sim
