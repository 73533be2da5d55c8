#pragma once
// The twelve built-in double-pinyin layouts: which layout a table name
// selects, and the rule texts embedded in the library for those whose key
// rules are written as schema rules.
#include <optional>
#include <string_view>

namespace vl_pinyin_learning {

// The scheme id whose marker ("double-flypy", "double-st", …) occurs in the
// table name, testing the markers in a fixed order: zrlong, hxlong,
// shoudao, natural, flypy, mspy, sogou, abc, ziguang, pyjj, sitong,
// guobiao. Case-sensitive: callers lower-case ASCII letters first. The
// user's own layout ("custom") is never found here.
std::optional<std::string_view> double_pinyin_scheme(std::string_view table_name);

// The embedded schema text of the layout the name selects: a template for
// natural, flypy, mspy, sogou, abc and ziguang, a short rule text for pyjj
// and sitong; nothing for the others (toned and fixed-table layouts).
std::optional<std::string_view> preedit_schema(std::string_view table_name);

// Only the six templates: the first of "double-natural", "double-flypy",
// "double-mspy", "double-sogou", "double-abc" and "double-ziguang" found in
// the name selects its layout's template.
std::optional<std::string_view> preedit_template(std::string_view table_name);

}  // namespace vl_pinyin_learning
