// The JSON form of progress items, as "install_item_update" and get_install_items send
// them: keys id, logo, name, tips, progress, isOk, running, in this order.
#pragma once

#include <string>
#include <vector>

#include "models/install_item.h"
#include "utils/strict_json.h"

namespace velk::service {

utils::json::OrderedJson to_json(const models::InstallItem& item);
utils::json::OrderedJson to_json(const std::vector<models::InstallItem>& items);

}  // namespace velk::service
