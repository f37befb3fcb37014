#include "quarn_store/error.hpp"

#include <cerrno>

#include "quarn_store/redact.hpp"

namespace quarn_store {

std::string StoreError::text() const {
  if (!cause) return message;
  return message + ": " + cause.message();
}

std::string StoreError::detail() const { return redact(text()); }

StoreError io_error(std::string message, std::error_code cause) {
  return StoreError{StoreErrorKind::Io, std::move(message), cause};
}

StoreError io_error(std::string message, int errno_value) {
  return io_error(std::move(message), std::error_code(errno_value, std::generic_category()));
}

std::string_view error_kind_name(std::error_code error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return "Other";
  switch (error.value()) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EEXIST: return "AlreadyExists";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ENOSPC: return "StorageFull";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    case EWOULDBLOCK: return "WouldBlock";
    case ETIMEDOUT: return "TimedOut";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENOMEM: return "OutOfMemory";
    case ESTALE: return "StaleNetworkFileHandle";
    case EDEADLK: return "Deadlock";
    case ENOSYS: return "Unsupported";
    default: return "Other";
  }
}

}  // namespace quarn_store
