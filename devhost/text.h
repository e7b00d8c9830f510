#pragma once
// Small text helpers shared by the command line, the media code and the studio.

#include <cstddef>
#include <string>

namespace devhost
{
std::string Lower(std::string text);  // ASCII letters only, as file extensions and names need
std::string Trim(const std::string& text);
// A float in the fewest characters printf's %g gives.
std::string FormatValue(float value);
// Levenshtein distance, for "did you mean" suggestions.
size_t EditDistance(const std::string& a, const std::string& b);
}  // namespace devhost
