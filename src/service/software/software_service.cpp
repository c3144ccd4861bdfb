/*
 * Works out which products are installed and shapes the offline package for the selection page.
 * The JSON table text is parsed strictly into rows, a row is looked up by id, and its registry
 * entry decides the installed state; get_software_install_info and get_softwares_install_status
 * both go through is_software_installed for this. The functions given an InstallConfig copy or
 * test its values under its lock. No installed state is kept here between calls, so a product
 * installed meanwhile can show up at the next call.
 */
#include "service/software/software_service.h"

#include <algorithm>
#include <array>

#include "platform/registry_text.h"
#include "platform/windows_path.h"
#include "utils/config.h"
#include "utils/log.h"
#include "utils/strict_json.h"

namespace velk::service::software_service {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::service::software_service"};

using utils::json::Json;

// These two ids sort to the front of the catalogue and are locked while missing; other ids are
// neither.
bool is_main_application(std::int32_t id)
{
    return id == kLaboratoryId || id == kClinicId;
}

// The names a row may have. parse_row checks keys against this list and the error text quotes it
// in this order, so a field added to the parser must be added here too, or rows that carry it are
// rejected as unknown.
constexpr std::array<std::string_view, 7> kFieldNames = {"id",           "productType",  "productName", "registryRoot",
                                                         "registryPath", "registryName", "version"};

// The separator depends on whether text is still empty: the first name adds "`id`", the next ",
// `productType`", so no trailing comma has to be removed.
std::string expected_fields()
{
    std::string text;
    for (auto name : kFieldNames)
        text += (text.empty() ? "`" : ", `") + std::string(name) + "`";
    return text;
}

// Checks run in a fixed order: object, unknown keys, then the fields one by one. Only the first
// problem is reported, so a row with an extra key and no version gives the unknown field error.
Result<SoftwareRegistry> parse_row(const Json& row)
{
    if (!row.is_object())
        return Error("invalid type: " + utils::json::describe(row) + ", expected struct SoftwareRegistry");
    for (const auto& [key, value] : row.items()) {
        if (std::find(kFieldNames.begin(), kFieldNames.end(), key) == kFieldNames.end())
            return Error("unknown field `" + key + "`, expected one of " + expected_fields());
    }
    // The pointer refers into row, without a copy, so it is valid only while row lives and is not
    // changed.
    auto member = [&](std::string_view name) -> Result<const Json*> {
        if (const Json* value = utils::json::find_member(row, name))
            return value;
        return Error("missing field `" + std::string(name) + "`");
    };
    auto int_field = [&](std::string_view name) -> Result<std::int32_t> {
        // TRY here leaves only the lambda, with the missing field error; the TRY around each
        // int_field or string_field call below then ends parse_row. A wrong type goes through
        // in_field instead, which is given the member's name.
        auto value = utils::json::expect_int32(*TRY(member(name)));
        if (value.is_error())
            return utils::json::in_field(name, value.error());
        return value;
    };
    auto string_field = [&](std::string_view name) -> Result<std::string> {
        auto value = utils::json::expect_string(*TRY(member(name)));
        if (value.is_error())
            return utils::json::in_field(name, value.error());
        return value;
    };
    SoftwareRegistry parsed;
    parsed.id = TRY(int_field("id"));
    parsed.product_type = TRY(int_field("productType"));
    parsed.product_name = TRY(string_field("productName"));
    parsed.registry_root = TRY(string_field("registryRoot"));
    parsed.registry_path = TRY(string_field("registryPath"));
    parsed.registry_name = TRY(string_field("registryName"));
    parsed.version = TRY(string_field("version"));
    return parsed;
}

}  // namespace

// Several products share one key (1 and 41, 3 and 16, 7, 93 and 211, 21 and 400): their
// installers write the same place, so they report the same state.
const std::string_view kSoftwareRegistryTable = R"([
  {"id": 1, "productType": 1, "productName": "ALDER", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\Alder", "registryName": "Path,App,Version,Type", "version": "Version"},
  {"id": 2, "productType": 2, "productName": "BIRCH", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\Birchline", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 3, "productType": 3, "productName": "SPRUCE", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\SPRUCE", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 6, "productType": 6, "productName": "Hawthorn-HT400", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\Hawthorn", "registryName": "Path,App,Version,MiniSoft", "version": "Version"},
  {"id": 7, "productType": 7, "productName": "JUNIPER", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\MilroK48", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 8, "productType": 8, "productName": "KESTREL", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\KESTREL", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 9, "productType": 9, "productName": "LARCH", "registryRoot": "HKEY_LOCAL_MACHINE", "registryPath": "SOFTWARE\\VELK\\Larchsight", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 11, "productType": 11, "productName": "MAPLE", "registryRoot": "HKEY_LOCAL_MACHINE", "registryPath": "SOFTWARE\\VELK\\Maplecraft", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 14, "productType": 14, "productName": "NETTLE", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\Oakhurst\\NETTLE", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 16, "productType": 16, "productName": "SPRUCE", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\SPRUCE", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 21, "productType": 21, "productName": "PRIMROSE", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\PRIMROSE", "registryName": "Path,App,Version,entry2", "version": "Version"},
  {"id": 41, "productType": 41, "productName": "Hawthorn-HT1000", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\Alder", "registryName": "Path,App,Version,MiniSoft,Type", "version": "Version"},
  {"id": 61, "productType": 61, "productName": "QUINCE", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\QUINCE", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 71, "productType": 71, "productName": "ROWAN", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\Oakhurst\\ROWAN", "registryName": "Path,App,Version,Language", "version": "Version"},
  {"id": 93, "productType": 93, "productName": "MILRO3-K48TQZ", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\MilroK48", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 183, "productType": 183, "productName": "TANSY", "registryRoot": "HKEY_LOCAL_MACHINE", "registryPath": "SOFTWARE\\VELK\\TANSY", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 191, "productType": 191, "productName": "QUENBY", "registryRoot": "HKEY_LOCAL_MACHINE", "registryPath": "Software\\VELK\\QUENBY", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 211, "productType": 211, "productName": "MILRO3", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\MilroK48", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 221, "productType": 221, "productName": "Taborin2025", "registryRoot": "HKEY_LOCAL_MACHINE", "registryPath": "Software\\VELK\\Taborin2025", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 350, "productType": 350, "productName": "WILLOW", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "Software\\VELK\\WILLOW", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 357, "productType": 357, "productName": "YARROW", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "Software\\VELK\\Oakhurst\\YARROW", "registryName": "Path,App,Version", "version": "Version"},
  {"id": 400, "productType": 400, "productName": "PRIMROSE", "registryRoot": "HKEY_CURRENT_USER", "registryPath": "SOFTWARE\\VELK\\PRIMROSE", "registryName": "Path,App,Version,entry2", "version": "Version"}
])";

Result<std::vector<SoftwareRegistry>> parse_software_registry_table(std::string_view table_text)
{
    auto json = TRY(utils::json::parse_strict(table_text));
    if (!json.is_array())
        return Error("invalid type: " + utils::json::describe(json) + ", expected a sequence");
    std::vector<SoftwareRegistry> rows;
    rows.reserve(json.size());
    // One bad row fails the whole table, and with it the lookup of ids whose own rows are fine.
    for (const auto& row : json)
        rows.push_back(TRY(parse_row(row)));
    return rows;
}

Result<std::optional<SoftwareRegistry>> find_software_registry(std::int32_t id, std::string_view table_text)
{
    auto rows = TRY(parse_software_registry_table(table_text));
    // The loop variable is not const so that the match can be moved out of rows, which is
    // discarded on return.
    for (auto& row : rows) {
        if (row.id == id)
            return std::optional<SoftwareRegistry>(std::move(row));
    }
    return std::optional<SoftwareRegistry>();
}

bool is_software_installed(std::int32_t id, std::string_view table_text)
{
    // There are two layers to unwrap: the Result carries a table that failed to parse, the
    // optional inside it an id without a row. The error is tested first because value() is
    // meaningful only on success.
    auto found = find_software_registry(id, table_text);
    if (found.is_error()) {
        kLog.error("Get software registry error, id: {}, err: {}", id, found.error().message());
        return false;
    }
    if (!found.value()) {
        kLog.warn("No software registry: {}", id);
        return false;
    }
    const auto& row = *found.value();
    if (utils::registry::is_registry_entry_installed(row)) {
        kLog.info("installed: {}", id);
        kLog.info("info: {}", utils::registry::debug_form(row));
        return true;
    }
    kLog.info("not install: {}", id);
    kLog.info("not info: {}", utils::registry::debug_form(row));
    return false;
}

std::string image_address(std::string_view image_address_prefix, std::string_view folder,
                          std::string_view relative_path)
{
    // The work folder comes from a host path, whose bytes need not be UTF-8; the page gets
    // valid text (a round trip through UTF-16 replaces what is not).
    std::string path = platform::windows_path::join(folder, relative_path);
    // The prefix is put in front unchanged, after the conversion, so only the path part is
    // repaired.
    return std::string(image_address_prefix) +
           platform::registry_text::utf16_to_utf8(platform::registry_text::utf8_to_utf16(path));
}

Result<std::vector<InstallInfo>> get_software_install_info(Guarded<models::InstallConfig>& install_config,
                                                           std::string_view language,
                                                           std::string_view image_address_prefix)
{
    // The loop below walks softwares by reference, so config must stay in scope until the list is
    // built; the registry reads in between lengthen the time other threads wait for the lock.
    auto config = install_config.lock();
    auto work_folder = TRY(utils::resolve_work_folder());

    std::vector<InstallInfo> list;
    list.reserve(config->softwares.size());
    for (const auto& software : config->softwares) {
        InstallInfo info;
        info.id = software.id;
        info.name = software.name;
        info.version = software.version;
        // There is no fallback language: when introduce has no text for the exact language asked,
        // desc keeps its empty default.
        if (auto text = software.introduce.find(std::string(language)); text != software.introduce.end())
            info.desc = text->second;
        info.icon = image_address(image_address_prefix, work_folder, software.logo);
        // Asked once per entry, so label, selection and lock agree even if an installer writes its
        // key meanwhile.
        bool installed = is_software_installed(software.id);
        info.label_type = installed ? kLabelInstalled : kLabelNotInstalled;
        if (is_main_application(software.id)) {
            // A main application that is missing must be installed: chosen and locked.
            info.selected = !installed;
            info.disabled = !installed;
        } else {
            info.selected = !installed;
            info.disabled = false;
        }
        list.push_back(std::move(info));
    }

    // Pairs compare first by group, then by installed state, and false sorts before true, hence
    // the negated main test. Package order 7 (installed), 221 (installed), 2 (missing), 191
    // (missing) has the keys (true, true), (false, true), (true, false), (false, false) and
    // becomes 191, 221, 2, 7. The stable sort keeps package order among equal keys.
    std::stable_sort(list.begin(), list.end(), [](const InstallInfo& left, const InstallInfo& right) {
        auto key = [](const InstallInfo& info) {
            return std::make_pair(!is_main_application(info.id), info.label_type == kLabelInstalled);
        };
        return key(left) < key(right);
    });

    return list;
}

// An id without a table row still gets an entry: it reports false, like a product that is not
// installed, and only the log tells the two apart. An empty span gives an empty vector.
std::vector<InstallStatus> get_softwares_install_status(std::span<const std::int32_t> ids)
{
    std::vector<InstallStatus> answer;
    answer.reserve(ids.size());
    for (std::int32_t id : ids)
        answer.push_back(InstallStatus{id, is_software_installed(id)});
    return answer;
}

std::vector<models::Software> get_online_need_install_softwares(Guarded<models::InstallConfig>& install_config)
{
    // The guard is a temporary that lives to the end of this statement, so the copy is finished
    // before the lock is released.
    return install_config.lock()->softwares;
}

NameConf get_online_name_conf(Guarded<models::InstallConfig>& install_config)
{
    auto config = install_config.lock();
    return NameConf{config->product_id, config->release_id, config->solution_id};
}

// A list that is not empty decides alone: packages 191 and 7 with product_id 221 give 2, since 221
// is not in the list. With an empty list the same product_id gives 1, while an absent one compares
// unequal and gives 2.
std::int32_t get_identity(Guarded<models::InstallConfig>& install_config)
{
    auto config = install_config.lock();
    bool laboratory = false;
    if (!config->softwares.empty()) {
        laboratory = std::any_of(config->softwares.begin(), config->softwares.end(),
                                 [](const models::Software& software) { return software.id == kLaboratoryId; });
    } else {
        laboratory = config->product_id == kLaboratoryId;
    }
    return laboratory ? kLaboratoryIdentity : kClinicIdentity;
}

// The same emptiness test picks the branch in get_identity, so true here means that the identity
// comes from the package list.
bool is_json_conf(Guarded<models::InstallConfig>& install_config)
{
    auto config = install_config.lock();
    return !config->softwares.empty();
}

bool is_online(Guarded<models::InstallConfig>& install_config)
{
    auto config = install_config.lock();
    return config->online;
}

}  // namespace velk::service::software_service
