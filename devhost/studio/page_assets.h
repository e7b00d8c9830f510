#pragma once
// The studio's page, embedded in the program at build time from devhost/studio/page/.

#include <cstddef>

namespace devhost
{
struct PageAsset
{
    const char* route;  // "/", "/main.js", ...
    const char* type;   // its Content-Type
    const unsigned char* data;
    size_t size;
};
extern const PageAsset PAGE_ASSETS[];
extern const size_t PAGE_ASSET_COUNT;
}  // namespace devhost
