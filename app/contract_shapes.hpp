// Shapes of the values that cross to the page, for the page contract: a
// value's JSON kind ("null", "boolean", "number", "string", "list",
// "record"), a record's keys with the shapes of their values, and a list's
// element where it is known.
#pragma once

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace veltra::contract {

inline nlohmann::json kind(const char* name) { return {{"kind", name}}; }

// The shape of a JSON value as it stands (an empty list has no known element).
inline nlohmann::json shapeOf(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return kind("null");
        case nlohmann::json::value_t::boolean: return kind("boolean");
        case nlohmann::json::value_t::string: return kind("string");
        case nlohmann::json::value_t::array: return kind("list");
        case nlohmann::json::value_t::object: {
            nlohmann::json keys = nlohmann::json::object();
            for (const auto& [key, member] : value.items()) keys[key] = shapeOf(member);
            return {{"kind", "record"}, {"keys", keys}};
        }
        default: return kind("number");
    }
}

// The shape of a value of type T as the operations answer it: a record by
// the keys its `toJSON` gives for a default value, a list by its element's.
template <typename T>
nlohmann::json shapeOfType() {
    if constexpr (std::is_same_v<T, std::string>) return kind("string");
    else if constexpr (std::is_same_v<T, bool>) return kind("boolean");
    else if constexpr (requires(const T& list) {
                           list.begin();
                           typename T::value_type;
                       }) {
        return {{"kind", "list"}, {"element", shapeOfType<typename T::value_type>()}};
    } else {
        return shapeOf(toJSON(T{}));
    }
}

}  // namespace veltra::contract
