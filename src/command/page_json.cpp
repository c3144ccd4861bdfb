/*
 * Converts between the core's values and the JSON that the page exchanges with it. Outgoing values
 * are built as ordered objects, so the order of the assignments is the order of the members in the
 * text, and compact() turns the finished tree into that text. Incoming software lists take the
 * opposite path: each element is decoded strictly into a model, and the first error ends the
 * decoding. PageSessionEvents joins the outgoing half to the event sink.
 */
#include "command/page_json.h"

namespace velk::command {
namespace {

using utils::json::Json;
using utils::json::OrderedJson;

// An absent id is written as an explicit null, so the member is present either way.
OrderedJson optional_id(const std::optional<std::int32_t>& id)
{
    return id ? OrderedJson(*id) : OrderedJson(nullptr);
}

// The page's lists are arrays of one object per element, in the element order.
template<typename Element, typename ElementToJson>
OrderedJson array_of(const std::vector<Element>& elements, ElementToJson element_to_json)
{
    // Starting from array() makes an empty vector come out as []; a default-constructed value
    // would be null.
    OrderedJson array = OrderedJson::array();
    for (const auto& element : elements)
        array.push_back(element_to_json(element));
    return array;
}

OrderedJson install_info_json(const service::software_service::InstallInfo& info)
{
    OrderedJson json = OrderedJson::object();
    json["id"] = info.id;
    json["labelType"] = info.label_type;
    json["selected"] = info.selected;
    json["name"] = info.name;
    json["desc"] = info.desc;
    json["version"] = info.version;
    json["icon"] = info.icon;
    json["disabled"] = info.disabled;
    return json;
}

OrderedJson need_install_entry_json(const models::Software& software)
{
    OrderedJson entry = OrderedJson::object();
    entry["id"] = software.id;
    entry["version"] = software.version;
    entry["package"] = software.package;
    return entry;
}

// Decodes one optional member into `field`. A missing key is no error and leaves the field's
// default in place; a decoder error comes back with the key attached, and the field is then
// unchanged.
template<typename Field>
Result<void> read_member(const Json& object, std::string_view key, Field& field, Result<Field> (*decoder)(const Json&))
{
    if (const Json* member = utils::json::find_member(object, key)) {
        auto decoded = decoder(*member);
        if (decoded.is_error())
            return utils::json::in_field(key, decoded.error());
        field = decoded.release_value();
    }
    return {};
}

}  // namespace

OrderedJson to_json(const models::InstallItem& item)
{
    OrderedJson object = OrderedJson::object();
    object["id"] = item.id;
    object["logo"] = item.logo;
    object["name"] = item.name;
    object["tips"] = item.tips;
    // Null means the step has no percentage, which differs from a progress of 0.
    object["progress"] = item.progress ? OrderedJson(*item.progress) : OrderedJson(nullptr);
    object["isOk"] = item.is_ok;
    object["running"] = item.running;
    return object;
}

OrderedJson to_json(const std::vector<models::InstallItem>& items)
{
    // The lambda picks the single-item overload; the bare name to_json is overloaded, so array_of
    // could not deduce its type from it.
    return array_of(items, [](const models::InstallItem& item) { return to_json(item); });
}

OrderedJson to_json(const models::InstallSession& session)
{
    // The switch has no default, so a compiler can warn when a new SessionState lacks a name. The
    // return after it covers values outside the enumerators.
    auto state_name = [](models::SessionState state) {
        switch (state) {
        case models::SessionState::Idle:
            return "idle";
        case models::SessionState::Running:
            return "running";
        case models::SessionState::Done:
            return "done";
        case models::SessionState::Failed:
            return "failed";
        }
        return "idle";
    };
    OrderedJson object = OrderedJson::object();
    object["state"] = state_name(session.state);
    object["items"] = to_json(session.items);
    object["error"] = session.error ? OrderedJson(*session.error) : OrderedJson(nullptr);
    return object;
}

OrderedJson to_json(const std::vector<service::software_service::InstallInfo>& list)
{
    return array_of(list, install_info_json);
}

OrderedJson to_json(std::span<const service::software_service::InstallStatus> statuses)
{
    // Ids become string keys, and assigning to an existing key overwrites its value without moving
    // it. Answers (7, false), (9, true), (7, true) give {"7":true,"9":true}. No answers give {}.
    OrderedJson object = OrderedJson::object();
    for (const auto& status : statuses)
        object[std::to_string(status.id)] = status.installed;
    return object;
}

OrderedJson need_install_json(const std::vector<models::Software>& softwares)
{
    return array_of(softwares, need_install_entry_json);
}

OrderedJson to_json(const service::software_service::NameConf& names)
{
    OrderedJson object = OrderedJson::object();
    object["productId"] = optional_id(names.product_id);
    object["releaseId"] = optional_id(names.release_id);
    object["solutionId"] = optional_id(names.solution_id);
    return object;
}

std::string compact(const OrderedJson& value)
{
    // An indent of -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Accepts the two forms a struct may arrive in: positional array or keyed object. Anything else,
// null included, is rejected with a description of what was found.
Result<models::OnlineInstallSoftware> parse_online_install_software(const Json& value)
{
    models::OnlineInstallSoftware software;
    if (value.is_array()) {
        constexpr size_t kFields = 5;
        // The length is checked before any indexing, because reading past the end of a const JSON
        // array is undefined. Four values give "invalid length 4, expected struct
        // OnlineInstallSoftware with 5 elements".
        if (value.size() != kFields) {
            return Error("invalid length " + std::to_string(value.size()) +
                         ", expected struct OnlineInstallSoftware with 5 elements");
        }
        // Position alone decides the field here, so the order must stay id, logo, name, version,
        // package. Errors carry no field name, unlike those of the object form.
        software.id = TRY(utils::json::expect_int32(value[0]));
        software.logo = TRY(utils::json::expect_string(value[1]));
        software.name = TRY(utils::json::expect_string(value[2]));
        software.version = TRY(utils::json::expect_string(value[3]));
        software.package = TRY(utils::json::expect_string(value[4]));
        return software;
    }
    if (!value.is_object())
        return Error("invalid type: " + utils::json::describe(value) + ", expected struct OnlineInstallSoftware");
    // Members are checked in this order, whatever their order in the object, so with several bad
    // members the first one listed here is reported.
    TRY(read_member(value, "id", software.id, utils::json::expect_int32));
    TRY(read_member(value, "logo", software.logo, utils::json::expect_string));
    TRY(read_member(value, "name", software.name, utils::json::expect_string));
    TRY(read_member(value, "version", software.version, utils::json::expect_string));
    TRY(read_member(value, "package", software.package, utils::json::expect_string));
    return software;
}

Result<std::vector<models::OnlineInstallSoftware>> parse_online_install_softwares(const Json& value)
{
    if (!value.is_array())
        return Error("invalid type: " + utils::json::describe(value) + ", expected a sequence");
    std::vector<models::OnlineInstallSoftware> softwares;
    softwares.reserve(value.size());
    // One bad element rejects the whole list; the elements decoded before it are dropped with the
    // local vector.
    for (const auto& element : value)
        softwares.push_back(TRY(parse_online_install_software(element)));
    return softwares;
}

void PageSessionEvents::items_changed(const std::vector<models::InstallItem>& items)
{
    // Texts that reach an event may carry bytes from the file system; they must not make the
    // serialiser throw.
    m_sink.emit("install_item_update", compact(to_json(items)));
}

void PageSessionEvents::all_done()
{
    // The payload is JSON text, so this is the JSON value null and not a string.
    m_sink.emit("install_all_done", "null");
}

void PageSessionEvents::failed(const std::string& text)
{
    // Wrapping the text in a JSON value adds the quotes and escapes it needs to be a valid
    // payload.
    m_sink.emit("install_error", compact(OrderedJson(text)));
}

}  // namespace velk::command
