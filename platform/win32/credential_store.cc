// Win32 stand-in internals: credential files (hashed names, atomic replace, owner-only).
#include "platform/win32/credential_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/unique_fd.h"
#include "wincred.h"

namespace win32_stub::internal {
namespace {

// Keeps each credential in a file of its own inside one owner-only folder, named by a hash of its
// type and case-folded target name. Open must succeed first, because the other members work
// relative to the folder descriptor it stores. Write encodes a record into a temporary file and
// renames it into place. Read and List decode such files and check the contents against the name,
// and Delete goes through Read before unlinking. Named-mutex lock files share the folder under
// names the listing rejects.
constexpr char kMagic[4] = {'V', 'C', 'R', '1'};
// Stands where a text's unit count would be, so a null text stays distinct from an empty one,
// whose count is 0.
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr char kSuffix[] = ".cred";
constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorWriteFault = 29;
constexpr DWORD kErrorReadFault = 30;

// --- SHA-256 (FIPS 180-4), only for naming files.
class Sha256 {
 public:
  // Between calls fill_ stays below 64, because a full block is compressed at once and the buffer
  // starts over; input may therefore arrive in pieces of any size.
  void Update(const unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == 64) {
        Compress();
        fill_ = 0;
      }
    }
    length_ += size;
  }
  std::array<unsigned char, 32> Finish() {
    // Taken before padding, since the Update calls below add to length_ as well.
    const std::uint64_t bits = length_ * 8;
    const unsigned char pad = 0x80;
    Update(&pad, 1);
    // Zeros run until 8 bytes remain in the block. For a 3-byte input, 3 + 1 + 52 zeros = 56, and
    // the length fills it to 64. A 60-byte input stands at 61 after the marker, so the zeros
    // complete that block and go on to 56 in the next.
    const unsigned char zero = 0;
    while (fill_ != 56) Update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Update(length, 8);
    std::array<unsigned char, 32> digest{};
    // Emits each state word high byte first: digest byte 5 is h_[1] shifted right by 16.
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(h_[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
  }

 private:
  // Needs n between 1 and 31; with 0 the left shift would be by 32, which is undefined for a
  // 32-bit value.
  static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  void Compress() {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian whatever the host's byte order: the bytes 61 62 63 80 (hex) become
      // 0x61626380.
      w[i] = (std::uint32_t{block_[4 * i]} << 24) | (std::uint32_t{block_[4 * i + 1]} << 16) |
             (std::uint32_t{block_[4 * i + 2]} << 8) | std::uint32_t{block_[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // The sums rely on unsigned arithmetic wrapping at 2^32, here and in the rounds below.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                  h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e, h_[5] += f, h_[6] += g, h_[7] += h;
  }

  // The running state starts at the standard's initial values and is never reset, so one object
  // hashes one input.
  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t fill_ = 0;
  std::uint64_t length_ = 0;
};

// --- Record encoding: little-endian u32 fields; texts as a unit count and the units.
void PutU32(std::string* out, std::uint32_t value) {
  // Low byte first: 0x0102 is stored as 02 01 00 00. File names are hashed from these bytes too,
  // so a change here would alter both the record format and the names.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

void PutText(std::string* out, const std::optional<std::wstring>& text) {
  if (!text) {
    PutU32(out, kAbsent);
    return;
  }
  PutU32(out, static_cast<std::uint32_t>(text->size()));
  // Every unit takes four bytes regardless of the width of wchar_t; a two-unit text occupies 4 + 8
  // = 12 bytes.
  for (wchar_t unit : *text) PutU32(out, static_cast<std::uint32_t>(unit));
}

// A bounds-checked cursor over an encoded record. It holds only a reference, so the string must
// outlive it, and a failed call may leave the position past a length field, so decoding stops at
// the first failure.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t* value) {
    // pos_ never exceeds the size, so this subtraction cannot wrap.
    if (bytes_.size() - pos_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
      *value |= std::uint32_t{static_cast<unsigned char>(bytes_[pos_ + i])} << (8 * i);
    }
    pos_ += 4;
    return true;
  }
  bool Text(std::size_t max_units, std::optional<std::wstring>* text) {
    std::uint32_t count = 0;
    if (!U32(&count)) return false;
    if (count == kAbsent) {
      text->reset();
      return true;
    }
    // Both checks come before the allocation, so a damaged count cannot demand a huge string. With
    // 10 bytes left, 10 / 4 = 2 units is the most accepted.
    if (count > max_units || (bytes_.size() - pos_) / 4 < count) return false;
    std::wstring units(count, L'\0');
    for (auto& unit : units) {
      std::uint32_t value = 0;
      // The result needs no test: the check above has established that four bytes remain for each
      // unit.
      U32(&value);
      unit = static_cast<wchar_t>(value);
    }
    *text = std::move(units);
    return true;
  }
  bool Bytes(std::size_t max_size, std::string* out) {
    std::uint32_t size = 0;
    if (!U32(&size) || size > max_size || bytes_.size() - pos_ < size) return false;
    out->assign(bytes_, pos_, size);
    pos_ += size;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

// The field order is the file format and must match Decode step for step. The 64-bit time is split
// into two words, low one first.
std::string Encode(const StoredCredential& credential) {
  std::string out(kMagic, sizeof(kMagic));
  PutU32(&out, credential.flags);
  PutU32(&out, credential.type);
  PutU32(&out, credential.persist);
  PutU32(&out, static_cast<std::uint32_t>(credential.last_written));
  PutU32(&out, static_cast<std::uint32_t>(credential.last_written >> 32));
  PutText(&out, credential.target_name);
  PutText(&out, credential.comment);
  PutText(&out, credential.target_alias);
  PutText(&out, credential.user_name);
  PutU32(&out, static_cast<std::uint32_t>(credential.blob.size()));
  out += credential.blob;
  return out;
}

// Accepts a record only if every field fits its limit and nothing follows the blob. On false *out
// may be partly filled, so callers must not use it.
bool Decode(const std::string& bytes, StoredCredential* out) {
  if (bytes.size() < sizeof(kMagic) || bytes.compare(0, 4, kMagic, 4) != 0) return false;
  Reader reader(bytes);
  std::uint32_t magic = 0, low = 0, high = 0;
  std::optional<std::wstring> target;
  // The magic has been compared already; reading it here only moves the cursor past it. The chain
  // stops at the first failure, so each field is read from the right position, and a null target
  // name is refused.
  if (!reader.U32(&magic) || !reader.U32(&out->flags) || !reader.U32(&out->type) ||
      !reader.U32(&out->persist) || !reader.U32(&low) || !reader.U32(&high) ||
      !reader.Text(CRED_MAX_GENERIC_TARGET_NAME_LENGTH, &target) || !target ||
      !reader.Text(CRED_MAX_STRING_LENGTH, &out->comment) ||
      !reader.Text(CRED_MAX_STRING_LENGTH, &out->target_alias) ||
      !reader.Text(CRED_MAX_USERNAME_LENGTH, &out->user_name) ||
      !reader.Bytes(CRED_MAX_CREDENTIAL_BLOB_SIZE, &out->blob) || !reader.AtEnd()) {
    return false;
  }
  out->target_name = std::move(*target);
  out->last_written = (std::uint64_t{high} << 32) | low;
  return true;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    default:
      return kErrorWriteFault;
  }
}

// Reads a whole regular file of at most kMaxFileSize bytes.
bool ReadFileAt(int dir_fd, const std::string& name, std::string* out, int* error) {
  // O_NOFOLLOW makes a symbolic link under this name fail to open instead of leading out of the
  // folder.
  Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = errno;
    return false;
  }
  struct stat info {};
  // Checked on the open descriptor, so the answer concerns the very file that is read, even if the
  // name is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
    *error = EINVAL;
    return false;
  }
  out->clear();
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      return false;
    }
    if (got == 0) return true;
    // Tested again while reading, because the file may grow after fstat.
    if (out->size() + static_cast<std::size_t>(got) > kMaxFileSize) {
      *error = EINVAL;
      return false;
    }
    out->append(buffer, static_cast<std::size_t>(got));
  }
}

// A write may take only part of the data, so the loop continues from what was accepted, and an
// interrupted call is repeated. A return of 0 counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool IsCredentialFileName(const char* name) {
  const std::size_t length = std::strlen(name);
  // 64 digits plus ".cred" make 69 characters. The length is tested first, so name + 64 lies
  // within the string; a 75-character mutex lock name already fails here.
  if (length != 64 + sizeof(kSuffix) - 1 || std::strcmp(name + 64, kSuffix) != 0) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Creates each missing component of an absolute path with mode 0700.
void CreateFolders(const std::string& folder) {
  // The search starts at 1 to pass over the leading slash: "/a/b" yields "/a", then "/a/b".
  // Results of mkdir are ignored, since existing folders are normal and a real failure shows when
  // Open opens the path.
  for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty()) ::mkdir(part.c_str(), 0700);
    if (slash == std::string::npos) break;
  }
}

}  // namespace

// Only a to z change; other letters keep their case. File names are hashed from the folded form,
// so altering the folding would leave existing files unreachable under their targets.
std::wstring FoldTargetName(const std::wstring& name) {
  std::wstring folded = name;
  for (auto& unit : folded) {
    if (unit >= L'a' && unit <= L'z') unit = static_cast<wchar_t>(unit - L'a' + L'A');
  }
  return folded;
}

namespace {

std::string HexSha256(const std::string& input) {
  Sha256 hash;
  hash.Update(reinterpret_cast<const unsigned char*>(input.data()), input.size());
  // Lowercase digits are required: IsCredentialFileName rejects A to F.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : hash.Finish()) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0xF]);
  }
  return hex;
}

}  // namespace

std::string CredentialFileName(DWORD type, const std::wstring& target_name) {
  std::string input;
  // With the type hashed in front, the same target under two types gets two files, while "Mail"
  // and "MAIL" of one type share one.
  PutU32(&input, type);
  for (wchar_t unit : FoldTargetName(target_name)) PutU32(&input, static_cast<std::uint32_t>(unit));
  return HexSha256(input) + kSuffix;
}

std::string MutexLockFileName(const std::wstring& mutex_name) {
  std::string input;
  for (wchar_t unit : mutex_name) PutU32(&input, static_cast<std::uint32_t>(unit));
  return "mutex-" + HexSha256(input) + ".lock";
}

namespace {

using DirStream = std::unique_ptr<DIR, int (*)(DIR*)>;

// A listing of the folder behind `dir_fd` from its start, on a descriptor of its own (the
// stream closes it); null when it cannot be opened.
DirStream OpenDirStream(int dir_fd) {
  // A duplicated descriptor shares its read position with dir_fd, hence the rewind below; without
  // it a second listing would start where the previous one ended.
  const int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return DirStream(nullptr, &::closedir);
  DirStream dir(::fdopendir(dup_fd), &::closedir);
  // On success the stream owns dup_fd; on failure it still has to be closed here.
  if (!dir) {
    ::close(dup_fd);
    return dir;
  }
  ::rewinddir(dir.get());
  return dir;
}

// The writer's pid in a temporary name ".tmp-<pid>-<n>", or 0 for any other name.
pid_t TemporaryFileWriter(const char* name) {
  constexpr char kPrefix[] = ".tmp-";
  if (std::strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0) return 0;
  const char* digits = name + sizeof(kPrefix) - 1;
  char* end = nullptr;
  // strtol reports overflow only through errno, so it must be cleared first.
  errno = 0;
  const long pid = std::strtol(digits, &end, 10);
  // ".tmp-123-4" gives 123, while ".tmp-0-1" and ".tmp-12-" give 0. Only positive pids may pass,
  // because kill treats 0 and negative values as process groups.
  if (end == digits || *end != '-' || errno != 0 || pid <= 0) return 0;
  const char* counter = end + 1;
  if (*counter == '\0' || std::strspn(counter, "0123456789") != std::strlen(counter)) return 0;
  return static_cast<pid_t>(pid);
}

// A writer killed mid-write leaves its temporary file, credential and all. Ours are stale
// too: this process's calls take turns, so none of its writes is under way.
void RemoveStaleTemporaryFiles(int dir_fd) {
  DirStream dir = OpenDirStream(dir_fd);
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir.get())) {
    const pid_t writer = TemporaryFileWriter(entry->d_name);
    if (writer == 0) continue;
    // Signal 0 delivers nothing and only probes for the process; EPERM means it exists but belongs
    // to someone else. A file whose writer's pid is in use by another live process stays until a
    // later call finds that pid gone.
    const bool alive = writer != ::getpid() && (::kill(writer, 0) == 0 || errno == EPERM);
    if (!alive) stale.emplace_back(entry->d_name);
  }
  // Names are gathered first and removed afterwards, so the folder does not change under the
  // listing.
  for (const std::string& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

CredentialStore::~CredentialStore() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

DWORD CredentialStore::Open(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return ERROR_NO_SUCH_LOGON_SESSION;
  CreateFolders(folder);
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Owner and mode are examined through the descriptor, so they describe the folder that will
  // actually be used.
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
    return ERROR_NO_SUCH_LOGON_SESSION;
  }
  // A folder at 0755, for example, is tightened to 0700; if that fails, the store is refused
  // rather than used with looser access.
  if ((info.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return ERROR_NO_SUCH_LOGON_SESSION;
  }
  dir_fd_ = fd.release();
  // Every call opens the store, so this also runs before each write.
  RemoveStaleTemporaryFiles(dir_fd_);
  return ERROR_SUCCESS;
}

DWORD CredentialStore::Read(DWORD type, const std::wstring& target_name,
                            StoredCredential* out) const {
  std::string bytes;
  int error = 0;
  if (!ReadFileAt(dir_fd_, CredentialFileName(type, target_name), &bytes, &error)) {
    // Only a missing file means there is no such credential; other failures, such as an oversized
    // file, are reported as a read fault.
    return error == ENOENT ? ERROR_NOT_FOUND : kErrorReadFault;
  }
  // A damaged file, or (astronomically unlikely) another name with the same hash.
  if (!Decode(bytes, out) || out->type != type ||
      FoldTargetName(out->target_name) != FoldTargetName(target_name)) {
    return ERROR_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

DWORD CredentialStore::Write(const StoredCredential& credential) const {
  // Shared by all stores in the process, so two writes do not start from the same temporary name.
  static std::atomic<unsigned> counter{0};
  const std::string final_name = CredentialFileName(credential.type, credential.target_name);
  std::string temp_name;
  int fd_value = -1;
  // O_EXCL refuses a name that is already taken, and the next counter value is tried, up to 100
  // times; any other error ends the attempt at once.
  for (int attempt = 0; attempt < 100 && fd_value < 0; ++attempt) {
    temp_name = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd_value = ::openat(dir_fd_, temp_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_value < 0 && errno != EEXIST) return ErrorFromErrno(errno);
  }
  if (fd_value < 0) return kErrorWriteFault;
  Fd fd(fd_value);
  // The data is flushed before the rename, so the final name does not come to refer to contents
  // that have not reached the disk.
  if (!WriteAll(fd.get(), Encode(credential)) || ::fsync(fd.get()) != 0) {
    // Saved before unlinkat, which may overwrite errno.
    const DWORD error = ErrorFromErrno(errno);
    ::unlinkat(dir_fd_, temp_name.c_str(), 0);
    return error;
  }
  // Source and target lie in the same folder, so the rename replaces an older credential in a
  // single step.
  if (::renameat(dir_fd_, temp_name.c_str(), dir_fd_, final_name.c_str()) != 0) {
    const DWORD error = ErrorFromErrno(errno);
    ::unlinkat(dir_fd_, temp_name.c_str(), 0);
    return error;
  }
  ::fsync(dir_fd_);
  return ERROR_SUCCESS;
}

DWORD CredentialStore::Delete(DWORD type, const std::wstring& target_name) const {
  StoredCredential existing;
  // Reading first confirms that the file really holds this credential; one that does not decode or
  // match is reported as not found and left in place.
  const DWORD error = Read(type, target_name, &existing);
  if (error != ERROR_SUCCESS) return error;
  if (::unlinkat(dir_fd_, CredentialFileName(type, target_name).c_str(), 0) != 0) {
    return errno == ENOENT ? ERROR_NOT_FOUND : ErrorFromErrno(errno);
  }
  ::fsync(dir_fd_);
  return ERROR_SUCCESS;
}

// An empty folder gives success with an empty list. The order is whatever readdir yields, so
// callers must not rely on it.
DWORD CredentialStore::List(std::vector<StoredCredential>* out) const {
  out->clear();
  DirStream dir = OpenDirStream(dir_fd_);
  if (!dir) return kErrorReadFault;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsCredentialFileName(entry->d_name)) continue;
    std::string bytes;
    int error = 0;
    StoredCredential credential;
    // The name is recomputed from the decoded contents, so a credential file copied under another
    // hash is skipped and every listed entry sits where Read looks for it.
    if (ReadFileAt(dir_fd_, entry->d_name, &bytes, &error) && Decode(bytes, &credential) &&
        CredentialFileName(credential.type, credential.target_name) == entry->d_name) {
      out->push_back(std::move(credential));
    }
  }
  return ERROR_SUCCESS;
}

// Without O_EXCL an existing file is simply opened, which is what lets several processes meet on
// the same lock file. On failure *fd is negative and there is nothing to close.
DWORD CredentialStore::OpenLockFile(const std::string& file_name, int* fd) const {
  *fd = ::openat(dir_fd_, file_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (*fd < 0) return errno == ENOSPC ? kErrorDiskFull : ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace win32_stub::internal
