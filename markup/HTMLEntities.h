// The HTML5 named character references (&nbsp; &mdash; &eacute; ... 2,125 names), for
// readers of HTML and XHTML content. The HTML 4 set is part of it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vextrel {

// The code points of the reference named `name` (without '&' and ';'): returns their count
// (1 or 2), 0 when the name is unknown. `legacy`, when given, tells whether HTML also
// recognises the name without its ';' (&amp, &copy, &eacute ...).
int LookupHTMLEntity(std::string_view name, char32_t out[2], bool* legacy = nullptr);

size_t HTMLEntityCount();

}  // namespace vextrel
