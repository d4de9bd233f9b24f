#include "main/link_opener.h"

#include <cctype>
#include <cstddef>

namespace corvane {

bool is_external_link(std::string_view uri) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) same = false;
        if (same) return true;
    }
    return false;
}

}  // namespace corvane
