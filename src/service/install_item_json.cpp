/*
 * Turns progress rows into JSON, the list form reusing the single-item form for each element.
 */
#include "service/install_item_json.h"

namespace velk::service {

utils::json::OrderedJson to_json(const models::InstallItem& item)
{
    utils::json::OrderedJson object = utils::json::OrderedJson::object();
    object["id"] = item.id;
    object["logo"] = item.logo;
    object["name"] = item.name;
    object["tips"] = item.tips;
    // Without a value the key stays, holding null; a held 0 is still written as 0.
    object["progress"] = item.progress ? utils::json::OrderedJson(*item.progress) : utils::json::OrderedJson(nullptr);
    object["isOk"] = item.is_ok;
    object["running"] = item.running;
    return object;
}

utils::json::OrderedJson to_json(const std::vector<models::InstallItem>& items)
{
    // Starting from array() makes an empty list [] rather than null.
    utils::json::OrderedJson array = utils::json::OrderedJson::array();
    for (const auto& item : items)
        array.push_back(to_json(item));
    return array;
}

}  // namespace velk::service
