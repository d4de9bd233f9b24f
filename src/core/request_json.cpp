#include "core/request_json.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// Builds the DOM as the library's own parser does, except for byte arrays under "args".
class RequestBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json take() { return std::move(root_); }

    bool null() { return value(Json(nullptr)); }
    bool boolean(bool v) { return value(Json(v)); }
    bool number_integer(number_integer_t v) {
        if (capturing_ && v >= 0 && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return value(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) {
        if (capturing_ && v <= 255) return byte(static_cast<std::uint8_t>(v));
        return value(Json(v));
    }
    bool number_float(number_float_t v, const string_t&) { return value(Json(v)); }
    bool string(string_t& v) { return value(Json(std::move(v))); }
    bool binary(binary_t& v) { return value(Json(std::move(v))); }

    bool start_object(std::size_t) {
        spill();
        stack_.push_back(place(Json::object()));
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) {
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        spill();
        if (under_args()) {
            // Held back as bytes until something that is not a byte shows up.
            capturing_ = true;
            bytes_.clear();
            return true;
        }
        stack_.push_back(place(Json::array()));
        keys_.emplace_back();
        return true;
    }
    bool end_array() {
        if (capturing_) {
            capturing_ = false;
            place(Json::binary(std::move(bytes_)));
            bytes_ = {};
            return true;
        }
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    Json root_;
    std::vector<Json*> stack_;       // the open objects and arrays, outermost first
    std::vector<std::string> keys_;  // the current key of each open object (unused for arrays)
    bool capturing_ = false;
    std::vector<std::uint8_t> bytes_;

    // An array that is the value of a key of the object under the top-level "args".
    bool under_args() const {
        return stack_.size() == 2 && stack_[0]->is_object() && keys_[0] == "args" && stack_[1]->is_object();
    }

    bool byte(std::uint8_t b) {
        bytes_.push_back(b);
        return true;
    }
    bool value(Json v) {
        spill();
        place(std::move(v));
        return true;
    }

    // The held-back array meets an element that is not a byte: it becomes an ordinary array.
    void spill() {
        if (!capturing_) return;
        capturing_ = false;
        Json array = Json::array();
        for (std::uint8_t b : bytes_) array.push_back(b);
        bytes_ = {};
        stack_.push_back(place(std::move(array)));
        keys_.emplace_back();
    }

    Json* place(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[keys_.back()];
        slot = std::move(v);
        return &slot;
    }
};

}  // namespace

Json parse_request_json(std::string_view text) {
    RequestBuilder builder;
    bool whole = false;
    try {
        whole = Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true);
    } catch (const Json::exception&) {
        whole = false;
    }
    if (!whole) return Json(Json::value_t::discarded);
    return builder.take();
}

}  // namespace corvane
