#include "quarn_install_state/registration_files.hpp"

#include <system_error>

#include "quarn_proc/files.hpp"

namespace quarn_install_state {
namespace {

std::expected<void, quarn_proc::OsError> write_one(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(quarn_proc::os_error(error.value()));
  return quarn_proc::write_file_atomically(path, text, /*private_file=*/false);
}

}  // namespace

std::expected<void, quarn_proc::OsError> write_registration_files(const std::filesystem::path& editor_folder,
                                                                  std::string_view metadata, std::string_view modules) {
  if (auto written = write_one(editor_folder / "metadata.quarn.json", metadata); !written) return written;
  return write_one(editor_folder / "modules.json", modules);
}

}  // namespace quarn_install_state
