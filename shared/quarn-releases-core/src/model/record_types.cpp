#include "model/record_types.hpp"

#include <array>
#include <optional>
#include <vector>

namespace quarn_releases_core::model::detail {
namespace {

template <class T>
constexpr RecordType make_type(std::string_view name, std::span<const Field> fields, int required = -1) {
  return RecordType{
      .name = name,
      .fields = fields,
      .required = required,
      .emplace_optional = [](void* p) -> void* { return &static_cast<std::optional<T>*>(p)->emplace(); },
      .reset_optional = [](void* p) { static_cast<std::optional<T>*>(p)->reset(); },
      .append = [](void* p) -> void* { return &static_cast<std::vector<T>*>(p)->emplace_back(); },
      .const_element = [](const void* p, std::size_t i) -> const void* {
        return &(*static_cast<const std::vector<T>*>(p))[i];
      },
      .size = [](const void* p) { return static_cast<const std::vector<T>*>(p)->size(); },
      .optional_value = [](const void* p) -> const void* {
        auto& optional = *static_cast<const std::optional<T>*>(p);
        return optional ? &*optional : nullptr;
      },
  };
}

#define QUARN_FIELD(Record, member, kind, nested) \
  Field { #member, FieldKind::kind, nested, [](void* r) -> void* { return &static_cast<Record*>(r)->member; } }

extern const RecordType digital_value_type, file_reference_type, extracted_path_rename_type, eula_type,
    release_label_type, module_type, download_type, release_type, response_type;

const std::array digital_value_fields{
    QUARN_FIELD(DigitalValue, value, Number, nullptr),
    QUARN_FIELD(DigitalValue, unit, Text, nullptr),
};
const std::array file_reference_fields{
    QUARN_FIELD(FileReference, url, Text, nullptr),
};
const std::array extracted_path_rename_fields{
    QUARN_FIELD(ExtractedPathRename, from, Text, nullptr),
    QUARN_FIELD(ExtractedPathRename, to, Text, nullptr),
};
const std::array eula_fields{
    QUARN_FIELD(Eula, url, Text, nullptr),
    QUARN_FIELD(Eula, label, Text, nullptr),
    QUARN_FIELD(Eula, message, Text, nullptr),
};
const std::array release_label_fields{
    QUARN_FIELD(ReleaseLabel, id, OptionalText, nullptr),
    QUARN_FIELD(ReleaseLabel, labelText, OptionalText, nullptr),
    QUARN_FIELD(ReleaseLabel, description, Text, nullptr),
    QUARN_FIELD(ReleaseLabel, color, OptionalText, nullptr),
    QUARN_FIELD(ReleaseLabel, icon, OptionalText, nullptr),
};
const std::array module_fields{
    QUARN_FIELD(Module, id, Text, nullptr),
    QUARN_FIELD(Module, url, Text, nullptr),
    QUARN_FIELD(Module, integrity, OptionalText, nullptr),
    QUARN_FIELD(Module, name, Text, nullptr),
    QUARN_FIELD(Module, description, Text, nullptr),
    QUARN_FIELD(Module, category, Text, nullptr),
    QUARN_FIELD(Module, required, Flag, nullptr),
    QUARN_FIELD(Module, hidden, Flag, nullptr),
    QUARN_FIELD(Module, preSelected, Flag, nullptr),
    QUARN_FIELD(Module, downloadSize, OptionalRecord, &digital_value_type),
    QUARN_FIELD(Module, installedSize, OptionalRecord, &digital_value_type),
    QUARN_FIELD(Module, subModules, RecordList, &module_type),
    QUARN_FIELD(Module, eula, RecordList, &eula_type),
    QUARN_FIELD(Module, destination, OptionalText, nullptr),
    QUARN_FIELD(Module, extractedPathRename, OptionalRecord, &extracted_path_rename_type),
    QUARN_FIELD(Module, cmd, OptionalText, nullptr),
};
const std::array download_fields{
    QUARN_FIELD(Download, url, Text, nullptr),
    QUARN_FIELD(Download, integrity, OptionalText, nullptr),
    QUARN_FIELD(Download, platform, Text, nullptr),
    QUARN_FIELD(Download, architecture, Text, nullptr),
    QUARN_FIELD(Download, downloadSize, OptionalRecord, &digital_value_type),
    QUARN_FIELD(Download, installedSize, OptionalRecord, &digital_value_type),
    QUARN_FIELD(Download, modules, RecordList, &module_type),
};
const std::array release_fields{
    QUARN_FIELD(Release, version, Text, nullptr),
    QUARN_FIELD(Release, productName, OptionalText, nullptr),
    QUARN_FIELD(Release, stream, Text, nullptr),
    QUARN_FIELD(Release, recommended, Flag, nullptr),
    QUARN_FIELD(Release, releaseDate, Text, nullptr),
    QUARN_FIELD(Release, releaseNotes, OptionalRecord, &file_reference_type),
    QUARN_FIELD(Release, downloads, RecordList, &download_type),
    QUARN_FIELD(Release, label, OptionalRecord, &release_label_type),
};
const std::array response_fields{
    QUARN_FIELD(ReleasesApiResponse, results, RecordList, &release_type),
};

#undef QUARN_FIELD

const RecordType digital_value_type = make_type<DigitalValue>("DigitalValue", digital_value_fields);
const RecordType file_reference_type = make_type<FileReference>("FileReference", file_reference_fields);
const RecordType extracted_path_rename_type =
    make_type<ExtractedPathRename>("ExtractedPathRename", extracted_path_rename_fields);
const RecordType eula_type = make_type<Eula>("Eula", eula_fields);
const RecordType release_label_type = make_type<ReleaseLabel>("ReleaseLabel", release_label_fields);
const RecordType module_type = make_type<Module>("Module", module_fields, 0);
const RecordType download_type = make_type<Download>("Download", download_fields);
const RecordType release_type = make_type<Release>("Release", release_fields, 0);
const RecordType response_type = make_type<ReleasesApiResponse>("ReleasesApiResponse", response_fields);

}  // namespace

template <> const RecordType& record_type<DigitalValue>() { return digital_value_type; }
template <> const RecordType& record_type<FileReference>() { return file_reference_type; }
template <> const RecordType& record_type<ExtractedPathRename>() { return extracted_path_rename_type; }
template <> const RecordType& record_type<Eula>() { return eula_type; }
template <> const RecordType& record_type<ReleaseLabel>() { return release_label_type; }
template <> const RecordType& record_type<Module>() { return module_type; }
template <> const RecordType& record_type<Download>() { return download_type; }
template <> const RecordType& record_type<Release>() { return release_type; }
template <> const RecordType& record_type<ReleasesApiResponse>() { return response_type; }

}  // namespace quarn_releases_core::model::detail
