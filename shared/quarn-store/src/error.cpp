#include "quarn_store/error.hpp"

#include <cerrno>

#include "quarn_store/redact.hpp"

namespace quarn_store {

std::string StoreError::text() const {
  if (!cause) return message;
  if (message.empty()) return cause.message();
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
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    // An error of the program's own that stands for a system kind.
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() != std::generic_category()) return "Other";
    error = std::error_code(condition.value(), std::generic_category());
  }
  switch (error.value()) {
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ENOENT: return "NotFound";
    case EINTR: return "Interrupted";
    case EIO: return "InputOutputError";
    case E2BIG: return "ArgumentListTooLong";
    case EAGAIN: return "WouldBlock";
    case ENOMEM: return "OutOfMemory";
    case EBUSY: return "ResourceBusy";
    case EEXIST: return "AlreadyExists";
    case EXDEV: return "CrossesDevices";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case EINVAL: return "InvalidInput";
    case ENFILE:
    case EMFILE: return "TooManyOpenFiles";
    case ETXTBSY: return "ExecutableFileBusy";
    case EFBIG: return "FileTooLarge";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EROFS: return "ReadOnlyFilesystem";
    case EMLINK: return "TooManyLinks";
    case EPIPE: return "BrokenPipe";
    case EDEADLK: return "Deadlock";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENOSYS:
    case ENOTSUP: return "Unsupported";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case ELOOP: return "FilesystemLoop";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNRESET: return "ConnectionReset";
    case ENOTCONN: return "NotConnected";
    case ETIMEDOUT: return "TimedOut";
    case ECONNREFUSED: return "ConnectionRefused";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINPROGRESS: return "InProgress";
    case ESTALE: return "StaleNetworkFileHandle";
    case EDQUOT: return "QuotaExceeded";
    default: return "Uncategorized";
  }
}

}  // namespace quarn_store
