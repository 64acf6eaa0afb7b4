/*
 * Keeps a disk in memory and logs each change made to it, so that the states a power loss could
 * leave can be worked out from the starting image and the log. A path leads through names_ to a
 * file number, a descriptor leads through descriptors_ to the same number, and that number indexes
 * files_. Entries of files_ stay in place until the next Install, so the numbers in logged events
 * remain valid after a file loses its name. Contents are shared with the installed image until
 * first changed, which keeps that image as it was at the start.
 */
#include "support/power_loss_file_api.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hanjadb::test {

// Copies only when another holder shares the bytes, then points *shared at the copy. The other
// holders keep the old contents, so a write to a file leaves the installed image untouched.
// *shared must not be null.
Bytes& Own(SharedBytes* shared) {
  if (shared->use_count() > 1) *shared = std::make_shared<Bytes>(**shared);
  return **shared;
}

const char* FsEventName(FsEvent::Kind kind) {
  switch (kind) {
    case FsEvent::Kind::kCreate:
      return "create";
    case FsEvent::Kind::kTruncate:
      return "truncate";
    case FsEvent::Kind::kWrite:
      return "write";
    case FsEvent::Kind::kSync:
      return "sync";
    case FsEvent::Kind::kSyncFolder:
      return "folder sync";
    case FsEvent::Kind::kRename:
      return "rename";
    case FsEvent::Kind::kUnlink:
      return "unlink";
  }
  // Reached only for a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new kind has no name here.
  return "?";
}

// "/d/old" has its last slash at index 2 and gives "/d". Both "old" and "/old" give the empty
// string.
std::string FolderOf(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// nextDescriptor_ is not reset, so a descriptor number from before Install is not handed out again
// and cannot reach a file of the new image.
void PowerLossFileApi::Install(DiskImage image) {
  installed_ = std::move(image);
  files_.clear();
  names_.clear();
  descriptors_.clear();
  freed_.clear();
  log_.clear();
  nextIdentity_ = 1;
  for (const auto& [name, file] : installed_) {
    names_[name] = static_cast<int>(files_.size());
    // The file starts with one name, no descriptors and no changes. Its bytes are shared with
    // installed_, not copied.
    files_.push_back({file.identity, file.bytes, 1, 0, 0});
    // Ends one above the highest identity: an image with 7 and 11 leaves 12 for the next new file.
    nextIdentity_ = std::max(nextIdentity_, file.identity + 1);
  }
}

const Bytes* PowerLossFileApi::Contents(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : files_[static_cast<std::size_t>(it->second)].bytes.get();
}

int PowerLossFileApi::FileAt(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? -1 : it->second;
}

// Makes an empty file with one name and logs its creation. The caller must have checked that the
// name is free, since names_[name] is overwritten without dropping the file it named. Growing
// files_ can move its entries, so a File pointer from FileOf must not be kept across this call.
int PowerLossFileApi::NewFile(const std::string& name) {
  std::uint64_t identity;
  if (!freed_.empty()) {
    identity = freed_.back();
    freed_.pop_back();
  } else {
    identity = nextIdentity_++;
  }
  int file = static_cast<int>(files_.size());
  files_.push_back({identity, std::make_shared<Bytes>(), 1, 0, 0});
  names_[name] = file;
  FsEvent e{FsEvent::Kind::kCreate};
  e.file = file;
  e.name = name;
  e.identity = identity;
  log_.push_back(std::move(e));
  return file;
}

int PowerLossFileApi::Attach(int file, bool writable) {
  int fd = nextDescriptor_++;
  descriptors_[fd] = {file, writable};
  ++files_[static_cast<std::size_t>(file)].descriptors;
  return fd;
}

// Null for an unknown descriptor, or when forWriting is set and the descriptor was opened for
// reading only.
PowerLossFileApi::File* PowerLossFileApi::FileOf(int fd, bool forWriting) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end() || (forWriting && !it->second.writable)) return nullptr;
  return &files_[static_cast<std::size_t>(it->second.file)];
}

void PowerLossFileApi::DropName(int file) {
  --files_[static_cast<std::size_t>(file)].names;
  FreeIfUnused(file);
}

// Runs after a name or a descriptor has been dropped. With both counts at zero nothing leads to
// the file any more, so it cannot be attached again and its identity is given up only once.
void PowerLossFileApi::FreeIfUnused(int file) {
  const File& f = files_[static_cast<std::size_t>(file)];
  if (f.names == 0 && f.descriptors == 0) freed_.push_back(f.identity);
}

bool PowerLossFileApi::Rename(const std::string& from, const std::string& to) {
  auto it = names_.find(from);
  if (it == names_.end()) return false;
  int file = it->second;
  // Renaming a file to itself succeeds without logging an event.
  if (from == to) return true;
  FsEvent e{FsEvent::Kind::kRename};
  e.file = file;
  e.name = from;
  e.to = to;
  log_.push_back(std::move(e));
  names_.erase(it);
  auto old = names_.find(to);
  // The replaced file is looked up before names_[to] is overwritten, or its number would be lost
  // and its name count never lowered. The moved file loses one name and gains one, so its own
  // count stays as it is.
  int replaced = old == names_.end() ? -1 : old->second;
  names_[to] = file;
  if (replaced >= 0) DropName(replaced);
  return true;
}

bool PowerLossFileApi::Unlink(const std::string& name) {
  auto it = names_.find(name);
  if (it == names_.end()) return false;
  int file = it->second;
  FsEvent e{FsEvent::Kind::kUnlink};
  e.file = file;
  e.name = name;
  log_.push_back(std::move(e));
  names_.erase(it);
  // The file stays readable and writable through descriptors still open; its identity is freed
  // when the last of them closes.
  DropName(file);
  return true;
}

int PowerLossFileApi::Open(const char* path, bool writable) {
  int file = FileAt(path);
  return file < 0 ? -1 : Attach(file, writable);
}

int PowerLossFileApi::Create(const char* path) {
  int file = FileAt(path);
  if (file < 0) return Attach(NewFile(path), true);
  FsEvent e{FsEvent::Kind::kTruncate};
  e.file = file;
  e.name = path;
  log_.push_back(std::move(e));
  // A fresh buffer replaces the old one instead of being cut to zero, so images sharing the old
  // bytes keep them. Descriptors already open on the file see it empty from here on.
  files_[static_cast<std::size_t>(file)].bytes = std::make_shared<Bytes>();
  ++files_[static_cast<std::size_t>(file)].changes;
  return Attach(file, true);
}

int PowerLossFileApi::OpenCompanion(const char* path, int ownerFd,
                                    platform::CompanionAccess access,
                                    platform::CompanionProblem* problem) {
  using platform::CompanionAccess;
  using platform::CompanionProblem;
  *problem = CompanionProblem::kNone;
  auto owner = descriptors_.find(ownerFd);
  int file = FileAt(path);
  // Checked before access is looked at, so an unknown owner or the owner's own file is refused
  // even with kCreate.
  if (owner == descriptors_.end() || (file >= 0 && file == owner->second.file)) {
    *problem = CompanionProblem::kNotOurs;
    return -1;
  }
  if (file >= 0) return Attach(file, access != CompanionAccess::kRead);
  // Only kCreate may make a missing file; the other kinds of access report kMissing and leave the
  // disk and the log alone.
  if (access != CompanionAccess::kCreate) {
    *problem = CompanionProblem::kMissing;
    return -1;
  }
  return Attach(NewFile(path), true);
}

int PowerLossFileApi::CreateExclusive(const char* path) {
  if (FileAt(path) >= 0) return -1;
  return Attach(NewFile(path), true);
}

void PowerLossFileApi::Close(int fd) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return;
  int file = it->second.file;
  descriptors_.erase(it);
  --files_[static_cast<std::size_t>(file)].descriptors;
  FreeIfUnused(file);
}

std::int64_t PowerLossFileApi::ReadAt(int fd, std::uint32_t offset, void* buffer,
                                      std::uint32_t count) {
  const File* f = FileOf(fd, false);
  if (f == nullptr) return -1;
  const Bytes& bytes = *f->bytes;
  // Reading at or past the end gives 0, and the check keeps the subtraction below from wrapping.
  // In an 8-byte file, offset 6 with count 4 reads min(4, 2) = 2 bytes.
  if (offset >= bytes.size()) return 0;
  std::size_t n = std::min<std::size_t>(count, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

std::int64_t PowerLossFileApi::Write(int fd, std::uint32_t offset, const void* buffer,
                                     std::uint32_t count, bool append) {
  File* f = FileOf(fd, true);
  if (f == nullptr) return -1;
  // An empty write is not logged and does not count as a change.
  if (count == 0) return 0;
  FsEvent e{FsEvent::Kind::kWrite};
  Bytes& bytes = Own(&f->bytes);
  ++f->changes;
  // Compared before the resize and the copy, while the file still holds its old bytes. A write
  // reaching past the old end is never marked same.
  e.same = bytes.size() >= static_cast<std::size_t>(offset) + count &&
           std::memcmp(bytes.data() + offset, buffer, count) == 0;
  if (bytes.size() < static_cast<std::size_t>(offset) + count) {
    // Any gap before offset is filled with zeros: 1536 bytes written at 256 into an 8-byte file
    // grow it to 1792, with bytes 8 to 255 zero.
    bytes.resize(static_cast<std::size_t>(offset) + count);
  }
  std::memcpy(bytes.data() + offset, buffer, count);
  e.file = descriptors_[fd].file;
  e.offset = offset;
  const auto* b = static_cast<const std::uint8_t*>(buffer);
  // The event keeps its own copy of the data, so later writes to the same place do not alter the
  // log.
  e.bytes.assign(b, b + count);
  e.append = append;
  log_.push_back(std::move(e));
  return count;
}

std::int64_t PowerLossFileApi::WriteAt(int fd, std::uint32_t offset, const void* buffer,
                                       std::uint32_t count) {
  return Write(fd, offset, buffer, count, false);
}

std::int64_t PowerLossFileApi::Size(int fd) {
  const File* f = FileOf(fd, false);
  return f == nullptr ? -1 : static_cast<std::int64_t>(f->bytes->size());
}

bool PowerLossFileApi::SizeAndLinks(int fd, std::int64_t* size, std::uint32_t* links) {
  const File* f = FileOf(fd, false);
  if (f == nullptr) return false;
  *size = static_cast<std::int64_t>(f->bytes->size());
  *links = static_cast<std::uint32_t>(f->names);
  return true;
}

bool PowerLossFileApi::Stamp(int fd, platform::FileStamp* stamp) {
  const File* f = FileOf(fd, false);
  if (f == nullptr) return false;
  stamp->size = static_cast<std::int64_t>(f->bytes->size());
  stamp->links = static_cast<std::uint32_t>(f->names);
  // Goes up by one for each truncation and each non-empty write, even one that stores the bytes
  // already there.
  stamp->modified = f->changes;
  return true;
}

std::int64_t PowerLossFileApi::Append(int fd, const void* buffer, std::uint32_t count,
                                      std::int64_t* position) {
  const File* f = FileOf(fd, true);
  if (f == nullptr) return -1;
  *position = static_cast<std::int64_t>(f->bytes->size());
  // The write goes to the current end, and append marks the event. With count 0 the position is
  // still set, but nothing is logged.
  return Write(fd, static_cast<std::uint32_t>(f->bytes->size()), buffer, count, true);
}

bool PowerLossFileApi::Lock(int fd, int /*timeoutMs*/) { return descriptors_.count(fd) != 0; }

bool PowerLossFileApi::SameFile(int fd, int other) {
  auto a = descriptors_.find(fd), b = descriptors_.find(other);
  // Compares file numbers, which stay distinct until the next Install, whereas an identity can
  // pass to a later file.
  return a != descriptors_.end() && b != descriptors_.end() && a->second.file == b->second.file;
}

bool PowerLossFileApi::Identity(int fd, platform::FileIdentity* id) {
  const File* f = FileOf(fd, false);
  if (f == nullptr) return false;
  *id = {kVolume, f->identity};
  return true;
}

bool PowerLossFileApi::PathIdentity(const char* path, platform::FileIdentity* id) {
  int file = FileAt(path);
  if (file < 0) return false;
  *id = {kVolume, files_[static_cast<std::size_t>(file)].identity};
  return true;
}

bool PowerLossFileApi::OwnFileAt(int fd, const char* path) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return false;
  int file = FileAt(path);
  // A missing path gives -1, which matches no descriptor's file, so files_ is not indexed with it.
  return file == it->second.file && files_[static_cast<std::size_t>(file)].names == 1;
}

// Changes nothing in memory: the event's place in the log is what separates earlier writes from
// later ones. A read-only descriptor will do.
bool PowerLossFileApi::Sync(int fd) {
  auto it = descriptors_.find(fd);
  if (it == descriptors_.end()) return false;
  FsEvent e{FsEvent::Kind::kSync};
  e.file = it->second.file;
  log_.push_back(std::move(e));
  return true;
}

bool PowerLossFileApi::MapForReading(int, std::uint64_t, platform::MappedView* view) {
  *view = platform::MappedView{};
  return false;
}

// Logs the folder even when narrowPath names no file; only the text of the path counts.
bool PowerLossFileApi::SyncFolderOf(const char* narrowPath) {
  FsEvent e{FsEvent::Kind::kSyncFolder};
  e.name = FolderOf(narrowPath);
  log_.push_back(std::move(e));
  return true;
}

}  // namespace hanjadb::test
