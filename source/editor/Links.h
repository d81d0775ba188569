#pragma once

/** The addresses behind the three links in the editor's header. Kept here, and only
    here, so that a packager can point them elsewhere. */
namespace GloamLinks
{
    inline constexpr const char* artistPage = "https://brennow.example/elm-hollow";
    inline constexpr const char* makerHomePage = "https://brennow.example/";
    inline constexpr const char* contributePage = "https://brennow.example/contribute";
}
