// The editor of Gloam2.clap embedded in a window of the host's own, on X11 as a Linux host
// embeds it (the test command runs under Xvfb): created, scaled, sized within its limits,
// put into the host's window, resized there, shown while the instance plays, destroyed;
// and the host's GUI scale over the user's remembered zoom. The wrapper runs the
// framework's message loop from the host's timer, which pump calls.

#include "ClapTestSupport.h"
#include "editor/WindowZoom.h"

#include <X11/Xlib.h>

#include <cmath>
#include <limits>

using namespace ClapTests;

namespace
{
    /** A host's plain top-level window, and the windows inside it. */
    class HostWindow
    {
    public:
        HostWindow()
            : display (XOpenDisplay (nullptr))
        {
            if (display == nullptr)
                return;

            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1000, 625, 0, 0, 0);
            XMapWindow (display, window);
            XSync (display, False);
        }

        ~HostWindow()
        {
            if (display == nullptr)
                return;

            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        /** The windows the plug-in put into this one, with their sizes. */
        std::vector<std::pair<int, int>> childSizes() const
        {
            XSync (display, False);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            std::vector<std::pair<int, int>> sizes;

            if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count; ++i)
                {
                    XWindowAttributes attributes {};
                    XGetWindowAttributes (display, children[i], &attributes);
                    sizes.emplace_back (attributes.width, attributes.height);
                }

                XFree (children);
            }

            return sizes;
        }

        Display* const display;
        Window window = 0;
    };

    /** Runs the host's event loop until done() holds or timeoutMs passed; done()'s answer.
        The timeout only bounds a failing wait (the display's server is another process). */
    template <typename Condition>
    bool pumpUntil (ClapHost::Host& host, Condition&& done, int timeoutMs = 5000)
    {
        for (int waited = 0; ! done(); waited += 20)
        {
            if (waited >= timeoutMs)
                return done();

            host.pump (20);
        }

        return true;
    }

    using ClapGui = ClapFixture;
    using Sizes = std::vector<std::pair<int, int>>;
}

TEST_F (ClapGui, OpensInTheHostsWindowAndResizesWithinItsLimits)
{
    HostWindow hostWindow;
    ASSERT_NE (hostWindow.display, nullptr) << "no X display: the test command runs the tests under Xvfb";
    const auto* gui = plugin->gui;
    const auto* p = plugin->plugin;
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_X11, true)) << "no floating window of its own";
    EXPECT_FALSE (gui->is_api_supported (p, CLAP_WINDOW_API_WAYLAND, false));

    ASSERT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE (gui->set_scale (p, 1.0));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (p, &width, &height));
    EXPECT_EQ (width, 1000u);
    EXPECT_EQ (height, 625u);
    EXPECT_TRUE (gui->can_resize (p));

    // A host on a screen of twice the density scales the editor, limits too, and back; the
    // editor asks the host for its new size.
    EXPECT_TRUE (gui->set_scale (p, 2.0));
    ASSERT_TRUE (gui->get_size (p, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (2000u, 1250u));
    EXPECT_EQ (std::make_pair (host.requestedWidth.load(), host.requestedHeight.load()), std::make_pair (2000u, 1250u));
    uint32_t smallest = 500, lowest = 300;
    ASSERT_TRUE (gui->adjust_size (p, &smallest, &lowest));
    EXPECT_EQ (std::make_pair (smallest, lowest), std::make_pair (1600u, 1250u));
    EXPECT_TRUE (gui->set_scale (p, 1.0));
    ASSERT_TRUE (gui->get_size (p, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (1000u, 625u));

    // The width goes from 800 to 1000; the height stays the panel's.
    const std::pair<uint32_t, uint32_t> asked[] { { 500, 300 }, { 1400, 900 }, { 900, 625 }, { 850, 100 } };
    const std::pair<uint32_t, uint32_t> given[] { { 800, 625 }, { 1000, 625 }, { 900, 625 }, { 850, 625 } };

    for (size_t i = 0; i < std::size (asked); ++i)
    {
        auto [w, h] = asked[i];
        ASSERT_TRUE (gui->adjust_size (p, &w, &h));
        EXPECT_EQ (std::make_pair (w, h), given[i]) << "asked for " << asked[i].first << " x " << asked[i].second;
    }

    clap_window window {};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = hostWindow.window;
    ASSERT_TRUE (gui->set_parent (p, &window));
    EXPECT_TRUE (gui->show (p));
    EXPECT_TRUE (pumpUntil (host, [&] { return hostWindow.childSizes() == Sizes { { 1000, 625 } }; }))
        << "the editor's window inside the host's, at its size";

    EXPECT_TRUE (gui->set_size (p, 850, 625));
    EXPECT_TRUE (pumpUntil (host, [&] { return hostWindow.childSizes() == Sizes { { 850, 625 } }; }));
    ASSERT_TRUE (gui->get_size (p, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (850u, 625u));

    // It keeps working while it plays: the editor follows on the main thread.
    activate (48000.0, 512);
    const auto out = ClapHost::render (*plugin, { { ClapHost::Scheduled::Kind::noteOn, 0, 60, 0.9 } }, 24000, 512);
    EXPECT_GT (peak (out, 24000, 0, 0, 24000), 0.01f);
    host.pump (100);

    gui->hide (p);
    gui->destroy (p);
    EXPECT_TRUE (pumpUntil (host, [&] { return hostWindow.childSizes().empty(); })) << "the editor's window went with it";
}

// A zoom of 150 % remembered by the user: the editor opens at 1500 x 938; the host's
// GUI scale (the wrapper hands clap_plugin_gui.set_scale to the editor's setScaleFactor)
// comes on top, limits included; scales no screen has are not applied as they are.
TEST_F (ClapGui, HostsScaleComesOverTheRememberedZoom)
{
    // No zoom is left behind for the tests after this one, whatever stops it.
    struct Forget
    {
        ~Forget() { WindowZoom::settingsFile().deleteFile(); }
    } forget;

    ASSERT_TRUE (WindowZoom::remember (150));
    const auto* gui = plugin->gui;
    const auto* p = plugin->plugin;
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (p, CLAP_WINDOW_API_X11, false));

    const auto size = [&]
    {
        uint32_t width = 0, height = 0;
        EXPECT_TRUE (gui->get_size (p, &width, &height));
        return std::make_pair (width, height);
    };

    EXPECT_EQ (size(), std::make_pair (1500u, 938u));

    EXPECT_TRUE (gui->set_scale (p, 2.0));
    EXPECT_EQ (size(), std::make_pair (3000u, 1876u));
    EXPECT_EQ (std::make_pair (host.requestedWidth.load(), host.requestedHeight.load()), std::make_pair (3000u, 1876u));
    uint32_t width = 500, height = 300;
    ASSERT_TRUE (gui->adjust_size (p, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (2400u, 1876u)) << "800 at 150 %, twice";
    width = 9000, height = 9000;
    ASSERT_TRUE (gui->adjust_size (p, &width, &height));
    EXPECT_EQ (std::make_pair (width, height), std::make_pair (3000u, 1876u));

    // 0, negative and not-a-number scales leave the editor at 1; one far beyond any
    // screen is kept at 4 (the wrapper reads one above 50 as percent: 1e6 is 10,000).
    const std::pair<double, std::pair<uint32_t, uint32_t>> odd[] {
        { 0.0, { 1500, 938 } },
        { -2.0, { 1500, 938 } },
        { std::numeric_limits<double>::quiet_NaN(), { 1500, 938 } },
        { std::numeric_limits<double>::infinity(), { 1500, 938 } },
        { 1.0e6, { 6000, 3752 } },
        { 1.0, { 1500, 938 } },
    };

    for (const auto& [scale, expected] : odd)
    {
        gui->set_scale (p, scale);
        EXPECT_EQ (size(), expected) << scale;
    }

    gui->destroy (p);
}
