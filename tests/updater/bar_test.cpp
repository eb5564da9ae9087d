// The update bar's texts, its slide timing and what it draws, without a window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "build_identity/build_identity.h"
#include "frontend/updater/update_bar.h"
#include "frontend/updater/update_config.h"
#include "imgui_frame.h"

namespace {
using tova::Updater;
using tova::UpdateBarInputs;
using tova::UpdateBarState;

// Version, progress and error are filled in for every state, so the expected texts also show which
// of them a state leaves out: the 42% appears only while downloading, for instance.
UpdateBarInputs at(int state, bool can = true, bool download_failed = false) {
    UpdateBarInputs in;
    in.state = state;
    in.can = can;
    in.download_failed = download_failed;
    in.version = "0.7.0";
    in.progress = 42;
    in.error = "bad signature";
    return in;
}

TEST(UpdateBar, TextsByState) {
    tova_test::OffscreenImGui gui;  // colour mixing needs a context
    // The flags live in the bar's state and not in the updater's, so one Ready input gives three
    // texts: an offer to install, an installing notice, or a failure that leads to the page.
    UpdateBarState plain, failed, confirmed;
    failed.install_failed = true;
    confirmed.install_confirmed = true;
    struct Case {
        UpdateBarInputs in;
        UpdateBarState s;
        bool spanish;
        std::uint32_t now;
        std::string message, button;
    };
    // The waiting texts gain a dot every 350 ms: none at 0, one at 350, two at 700, three at 1050.
    // For Available, can decides whether the bar reports the find without a button or offers
    // "Download". For Failed, download_failed separates a download that can be tried again from a
    // check that merely did not work, which shows neither the error nor a button.
    const Case cases[] = {
        {at(Updater::Checking), plain, false, 0, "Checking for updates", ""},
        {at(Updater::Checking), plain, false, 1050, "Checking for updates...", ""},
        {at(Updater::Checking), plain, true, 700, "Validando actualización..", ""},
        {at(Updater::UpToDate), plain, false, 0, "TOVA is up to date! v" TOVA_VERSION, ""},
        {at(Updater::UpToDate), plain, true, 0, "¡TOVA está al día! v" TOVA_VERSION, ""},
        {at(Updater::Available), plain, false, 0, "New version found! 0.7.0", ""},
        {at(Updater::Available, false), plain, false, 0, "New version 0.7.0 available", "Download"},
        {at(Updater::Available, false), plain, true, 0, "Nueva versión 0.7.0 disponible", "Descargar"},
        {at(Updater::Downloading), plain, false, 0, "Updating to 0.7.0... 42%", ""},
        {at(Updater::Verifying), plain, true, 350, "Comprobando la descarga.", ""},
        {at(Updater::Ready), plain, false, 0, "New version 0.7.0 is ready to install", "Install"},
        {at(Updater::Ready), plain, true, 0, "La versión nueva 0.7.0 está lista para instalar", "Instalar"},
        {at(Updater::Ready), confirmed, false, 0, "Done! Installing 0.7.0, TOVA will reopen by itself", ""},
        {at(Updater::Ready), confirmed, true, 0, "¡Listo! Instalando 0.7.0, TOVA se abrirá solo", ""},
        {at(Updater::Ready), failed, false, 0, "The update could not be installed.", "Open page"},
        {at(Updater::Failed, true, true), plain, false, 0, "Could not update: bad signature", "Try again"},
        {at(Updater::Failed, true, true), plain, true, 0, "No se pudo actualizar: bad signature", "Reintentar"},
        {at(Updater::Failed), plain, false, 0, "Could not check for updates.", ""},
    };
    for (const Case& c : cases) {
        const tova::UpdateBarText t = tova::update_bar_text(c.in, c.s, c.spanish, c.now);
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(t.button, c.button) << c.message;
    }
}

TEST(UpdateBar, PlayWaitsOnlyForTransfersAndAClickedInstall) {
    UpdateBarState waiting, clicked, failed;
    clicked.install_confirmed = true;
    // Both flags are set on purpose: after a click whose install failed, the failure wins and play
    // is open again.
    failed.install_confirmed = true;
    failed.install_failed = true;
    EXPECT_FALSE(tova::update_blocks_play(Updater::Checking, waiting));
    EXPECT_FALSE(tova::update_blocks_play(Updater::Available, waiting));
    EXPECT_TRUE(tova::update_blocks_play(Updater::Downloading, waiting));
    EXPECT_TRUE(tova::update_blocks_play(Updater::Verifying, waiting));
    EXPECT_FALSE(tova::update_blocks_play(Updater::Ready, waiting));
    EXPECT_TRUE(tova::update_blocks_play(Updater::Ready, clicked));
    EXPECT_FALSE(tova::update_blocks_play(Updater::Ready, failed));
    EXPECT_FALSE(tova::update_blocks_play(Updater::Failed, waiting));
}

TEST(UpdateBar, UpToDateSlidesInThenAwayAfter2480Ms) {
    UpdateBarState s;
    const UpdateBarInputs in = at(Updater::UpToDate);
    // A start other than zero shows that the slide is timed from the first call that sees the
    // state, not from the clock's origin.
    const std::uint32_t t0 = 500;
    struct Step {
        std::uint32_t after;
        float visibility;
    };
    // The bar slides in over 280 ms, so it is half visible at 140. It starts to leave at 2200 and
    // is gone at 2200 + 280 = 2480, with the halfway point at 2340. The times must rise and begin
    // with 0, because s remembers the first call.
    const Step steps[] = {{0, 0.0f}, {140, 0.5f}, {280, 1.0f}, {2200, 1.0f}, {2340, 0.5f}, {2480, 0.0f}, {5000, 0.0f}};
    for (const Step& st : steps)
        EXPECT_NEAR(tova::update_bar_visibility(in, s, t0 + st.after), st.visibility, 1e-4) << st.after;
}

TEST(UpdateBar, FailedCheckHidesAfter4500MsButAFailedDownloadStays) {
    // Each case needs its own state, since the first call on it fixes the time from which the rest
    // is measured.
    UpdateBarState check, download;
    EXPECT_NEAR(tova::update_bar_visibility(at(Updater::Failed), check, 1), 0.0f, 1e-4);
    // The clock started at 1, so this is 4,780 ms in: 4,500 on show plus 280 to slide away.
    EXPECT_NEAR(tova::update_bar_visibility(at(Updater::Failed), check, 4501 + 280), 0.0f, 1e-4);
    EXPECT_NEAR(tova::update_bar_visibility(at(Updater::Failed, true, true), download, 1), 0.0f, 1e-4);
    // 8,999 ms in, the bar is still fully visible, because its "Try again" button has to stay
    // within reach.
    EXPECT_NEAR(tova::update_bar_visibility(at(Updater::Failed, true, true), download, 9000), 1.0f, 1e-4);
}

TEST(UpdateBar, AnUnstartedUpdaterDrawsNothing) {
    tova_test::OffscreenImGui gui;
    Updater u;
    UpdateBarState s;
    for (std::uint32_t now = 1; now < 2000; now += 100)
        EXPECT_EQ(gui.frame([&] { EXPECT_FALSE(tova::draw_update_bar(u, s, {}, now)); }), 0);
    // A since of zero shows that the frames above did not even begin to time a slide.
    EXPECT_EQ(s.since, 0u);
}

// Counts this process's open sockets through Linux's /proc. stat follows each entry to the object
// behind it, where lstat would see only the link. The descriptor that the listing itself uses is a
// folder and so is not counted, and an entry that can't be examined is skipped.
int open_sockets() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ++n;
    }
    return n;
}

TEST(UpdateBar, TheShippedConfigurationNeverStartsOrDraws) {
    const tova::UpdaterConfig shipped = tova::build_update_config();
    // It is an assertion so that the test ends here for a build with a release server, before
    // start could contact it.
    ASSERT_FALSE(shipped.configured()) << "this build names a release server";
    tova_test::OffscreenImGui gui;
    // The count is compared with this earlier value and not with zero, as the test process may
    // hold sockets of its own.
    const int before = open_sockets();
    Updater u;
    u.start(false, shipped);
    EXPECT_FALSE(u.started());
    UpdateBarState s;
    for (std::uint32_t now = 1; now < 3000; now += 16)
        EXPECT_EQ(gui.frame([&] { tova::draw_update_bar(u, s, {}, now); }), 0);
    // Both calls come from buttons in normal use. On an updater that never started they must do
    // nothing: no socket opened, no late start.
    u.retry();
    u.download();
    EXPECT_EQ(open_sockets(), before);
    EXPECT_FALSE(u.started());
}

}  // namespace
