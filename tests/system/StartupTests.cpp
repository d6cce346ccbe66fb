/*
 * Tests the controller's startup sequence. The Startup fixture builds vesk::Actions in a temporary
 * HOME with a simulated rack. For each view pushed through viewSubject, it records whether the
 * device monitor was running at that moment, and it lets a test construct, start and restart the
 * controller. The tests check what startup reads and unpacks, the plug-in probe under Documents,
 * the year rule for the offer, and the logging of the common data folder, using log order and
 * counts.
 */
#include "SystemSupport.h"

#include "jobs/Actions.h"
#include "sim/SimRack.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace
{
using systemtest::countInLog;
using systemtest::firstOutOfOrder;
using ::testing::ElementsAre;

// juce::Time counts months from 0, and true means local time: these are the last millisecond of
// 2022 and the first of 2023, either side of the offer's year boundary.
const juce::Time year2022 (2022, 11, 31, 23, 59, 59, 999, true);
const juce::Time year2023 (2023, 0, 1, 0, 0, 0, 0, true);

/** A controller as the main component builds it, in an empty rack and a fresh HOME;
    the common data folder's parent is a folder of the test. */
class Startup : public ::testing::Test
{
protected:
    Startup()
    {
        // This runs in the fixture constructor, before any test constructs Actions.
        rack.setEnvironment();
        commonParent = home.getFolder().getChildFile ("common");
        commonParent.createDirectory();
    }

    ~Startup() override
    {
        // The monitor is stopped before Actions is destroyed, the same order that restart uses.
        if (actions != nullptr)
            actions->tyCmd.stopDeviceMonitor();

        actions.reset();
    }

    void construct()
    {
        actions = std::make_unique<vesk::Actions>();
        // The subscription captures this and reads actions, so each entry reflects the state at
        // the moment that view is emitted.
        actions->viewSubject.get_observable().subscribe ([this] (vesk::ViewId view)
                                                         {
                                                             views.push_back (view);
                                                             monitorRunningAtView.push_back (actions->tyCmd.isThreadRunning()); });
    }

    void start (juce::Time now = year2023)
    {
        if (actions == nullptr)
            construct();

        actions->startup (now, commonParent);
    }

    /** Shuts the controller down as the main component does and starts a new one,
        with a log of its own. */
    void restart (juce::Time now, const juce::File& parent)
    {
        actions->tyCmd.stopDeviceMonitor();
        actions.reset();
        // Both vectors are cleared, so the new instance's views are recorded on their own.
        views.clear();
        monitorRunningAtView.clear();
        construct();
        actions->startup (now, parent);
    }

    juce::File userData() const { return home.getFolder().getChildFile (".config"); }
    juce::File documents() const { return home.getFolder().getChildFile ("Documents"); }

    vesktest::TempHome home;
    vesksim::SimRack rack;
    juce::File commonParent;
    std::unique_ptr<vesk::Actions> actions;
    std::vector<vesk::ViewId> views;
    std::vector<bool> monitorRunningAtView;
};

TEST_F (Startup, ReadsTheKnownDevicesOffersFourFirmwareVersionsAndStartsTheMonitorLast)
{
    auto devices = userData().getChildFile ("vesk/devices.dat");
    devices.getParentDirectory().createDirectory();
    // There are two entries, one ended by CRLF and one by nothing; both are expected to be read,
    // keyed by the part before the colon.
    devices.replaceWithText ("4490640:kick\r\n123:snare");

    construct();
    // Construction alone leaves versions and known devices empty; only startup fills them.
    EXPECT_TRUE (actions->firmwareLibrary.versions.empty());
    EXPECT_TRUE (actions->appModel.knownDevices.empty());

    start();

    EXPECT_EQ (actions->appModel.knownDevices.size(), 2u);
    EXPECT_EQ (actions->appModel.knownDevices["4490640"], "kick");
    EXPECT_EQ (actions->appModel.knownDevices["123"], "snare");
    EXPECT_EQ (actions->firmwareLibrary.versions, (std::set<int> { 3, 5, 6, 7 }));
    EXPECT_TRUE (actions->firmwareLibrary.useBinaryData);
    EXPECT_TRUE (actions->tyCmd.runner->callback != nullptr);

    // View 4 is shown before the monitor runs, and the monitor runs afterwards.
    EXPECT_THAT (views, ElementsAre (vesk::ViewId::noModules));
    // false here shows the only view was emitted before the monitor thread started.
    EXPECT_THAT (monitorRunningAtView, ElementsAre (false));
    EXPECT_EQ (actions->currentView, vesk::ViewId::noModules);
    EXPECT_TRUE (actions->tyCmd.isThreadRunning());

    // An empty result is expected when the log holds these lines in this order.
    EXPECT_EQ (firstOutOfOrder ({ "Actions::startup. Version is 0.0.7\r\n",
                                  "AppModel::Reading devices file",
                                  "TyCmd::Start device monitor" }),
               "");
}

TEST_F (Startup, ConstructionWritesTheToolAndUnpacksThePatchDefinitionsAgain)
{
    const auto data = userData().getChildFile ("Vesk/Data");
    const auto edited = data.getChildFile ("kick/4/ParamNames.txt");
    const auto extra = data.getChildFile ("kick/mine.txt");
    // create makes the missing kick/4 folders, so the writes after it succeed.
    edited.create();
    edited.replaceWithText ("edited");
    extra.replaceWithText ("kept");

    construct();

    EXPECT_TRUE (userData().getChildFile ("Vesk/tycmd").existsAsFile());
    // Construction overwrites the edited definition file but leaves the unrelated file in the same
    // folder untouched.
    EXPECT_NE (edited.loadFileAsString(), "edited");
    EXPECT_TRUE (edited.loadFileAsString().contains ("NUM_PARAMS"));
    EXPECT_EQ (extra.loadFileAsString(), "kept");
    EXPECT_EQ (actions->bankLoader.dataPath, data.getFullPathName().toStdString());
    EXPECT_FALSE (actions->loadBankAction.isThreadRunning());
}

struct PluginCase
{
    const char* name;
    const char* made; // "" nothing, "rack" only the Rack folder, "folder" or "file" the plug-in
    bool installed;
};

class PluginProbe : public Startup, public ::testing::WithParamInterface<PluginCase>
{
};

TEST_P (PluginProbe, SetsTheFlagWhenThePluginFolderOrFileIsThere)
{
    const juce::String made (GetParam().made);
    const auto plugin = documents().getChildFile ("Rack/plugins-v1/Vesk-Modular");

    // rackOnly covers a Rack folder without the plug-in path, which must not count as installed.
    if (made == "rack")
        documents().getChildFile ("Rack").createDirectory();
    else if (made == "folder")
        plugin.createDirectory();
    else if (made == "file")
        plugin.create();

    start();
    EXPECT_EQ (actions->appModel.vcvPluginInstalled, GetParam().installed);
}

// The lambda turns each case's name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P (Documents,
                          PluginProbe,
                          ::testing::Values (PluginCase { "nothing", "", false },
                                             PluginCase { "rackOnly", "rack", false },
                                             PluginCase { "pluginFolder", "folder", true },
                                             PluginCase { "pluginFile", "file", true }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (VcvOffer, ExpiresWithTheYear2023)
{
    EXPECT_FALSE (vesk::Actions::isVcvOfferExpired (year2022));
    EXPECT_FALSE (vesk::Actions::isVcvOfferExpired (juce::Time (2021, 5, 1, 12, 0, 0, 0, true)));
    // At the boundary, one millisecond after year2022 already counts as expired.
    EXPECT_TRUE (vesk::Actions::isVcvOfferExpired (year2023));
    EXPECT_TRUE (vesk::Actions::isVcvOfferExpired (juce::Time (2031, 6, 15, 8, 0, 0, 0, true)));

    // As designed, the offer is over today.
    EXPECT_TRUE (vesk::Actions::isVcvOfferExpired (juce::Time::getCurrentTime()));
}

TEST_F (Startup, YearRuleSetsTheExpiredFlagFrom2023)
{
    start (year2022);
    EXPECT_FALSE (actions->appModel.vcvOfferExpired);

    // restart tears down the first controller and runs startup again with the 2023 time on the
    // same parent.
    restart (year2023, commonParent);
    EXPECT_TRUE (actions->appModel.vcvOfferExpired);
}

TEST_F (Startup, CommonDataFolderIsMadeOnceAndAFailureIsLogged)
{
    const auto folder = commonParent.getChildFile ("vesk");

    start();
    EXPECT_TRUE (folder.isDirectory());
    // Exactly one line is expected, because the folder is created once for this start.
    EXPECT_EQ (countInLog ("Actions::Creating data directory in " + folder.getFullPathName()), 1);
    EXPECT_EQ (countInLog ("Actions::Failed to create vesk data directory"), 0);

    // Present at the next start: nothing is logged.
    restart (year2023, commonParent);
    // The count reads the new controller's own log, so the earlier creation line is not seen.
    EXPECT_EQ (countInLog ("Actions::Creating data directory in "), 0);

    // A parent that is a file: the folder cannot be made, and both lines say so.
    const auto blocked = home.getFolder().getChildFile ("blocked");
    blocked.replaceWithText ("not a folder");
    restart (year2023, blocked);
    // The result is checked on disk as well as in the log.
    EXPECT_FALSE (blocked.getChildFile ("vesk").exists());
    EXPECT_EQ (firstOutOfOrder ({ "Actions::startup. Version is 0.0.7",
                                  "Actions::Creating data directory in " + blocked.getChildFile ("vesk").getFullPathName() + "\r\n",
                                  "Actions::Failed to create vesk data directory\r\n" }),
               "");
}
} // namespace
