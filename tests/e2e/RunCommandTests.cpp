// The run and test commands as a new user starts them on a machine without a display.
#include "AppSession.h"

#include <sys/stat.h>
#include <unistd.h>

namespace e2etest
{
namespace
{
    // Three levels up from this file: e2e, then tests, then the source folder.
    juce::File sourceFolder()
    {
        // This source file lies in <source>/tests/e2e.
        return juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory();
    }

    // Two levels up from the executable: tests, then the build folder.
    juce::File buildFolder()
    {
        // The test program lives in <build>/tests.
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    }

    /** The text after "<prefix>" up to the line's end, or empty. */
    juce::String lineValue (const std::string& output, const juce::String& prefix)
    {
        // The first line that starts with the prefix wins: with prefix "Demo home (kept): ", the
        // line "Demo home (kept): /tmp/x " gives "/tmp/x".
        for (const auto& line : juce::StringArray::fromLines (juce::String (output)))
            if (line.startsWith (prefix))
                return line.substring (prefix.length()).trim();

        // Empty when no line starts with the prefix; the callers' asserts on the result then fail.
        return {};
    }

    // Ten minutes, since the script may configure and build before it runs anything.
    constexpr int scriptTimeoutMs = 600000;
} // namespace

class RunCommand : public ::testing::Test
{
protected:
    RunCommand()
    {
        // mkdtemp replaces the XXXXXX in place and makes the folder; if it fails, home falls back
        // to a fixed path.
        char pattern[] = "/tmp/vesk-run-test-XXXXXX";
        const char* made = ::mkdtemp (pattern);
        home = juce::File (juce::String (made != nullptr ? made : "/tmp/vesk-run-test"));
    }

    // Each test's home goes with the fixture, whatever the script left in it.
    ~RunCommand() override { home.deleteRecursively(); }

    /** What a user's shell without a display gives the script. */
    std::map<std::string, std::string> environment() const
    {
        // makeEnvironment drops any name whose value is empty, so DISPLAY, XAUTHORITY,
        // VESK_SIM_RACK and VESK_DEMO_KEEP are removed from the script's environment, not set to
        // empty strings.
        return { { "HOME", home.getFullPathName().toStdString() },
                 { "DISPLAY", "" },
                 { "XAUTHORITY", "" },
                 { "VESK_SIM_RACK", "" },
                 { "VESK_DEMO_KEEP", "" },
                 { "VESK_BUILD_DIR", buildFolder().getFullPathName().toStdString() } };
    }

    CommandResult runScript (const std::vector<std::string>& arguments, std::map<std::string, std::string> changes = {})
    {
        auto env = environment();

        // A change replaces the entry of the same name; an empty value removes that variable from
        // the script's environment.
        for (const auto& [name, value] : changes)
            env[name] = value;

        // The script is run from the source folder with the test's arguments after it.
        std::vector<std::string> command { sourceFolder().getChildFile ("run.sh").getFullPathName().toStdString() };
        command.insert (command.end(), arguments.begin(), arguments.end());

        // The script's own build step waits for any other in this build folder; the
        // rest of each run goes on beside the others.
        return runCommand (command, env, scriptTimeoutMs);
    }

    juce::File home;
};

//==============================================================================
struct HeadlessCase
{
    // Also the test's name suffix, through the name generator given to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::vector<std::string> arguments;
    // File name under <build>/snapshots where the script is expected to save the window.
    const char* screenshot;
};

// googletest prints a parameter with this, so a failure names only the case.
void PrintTo (const HeadlessCase& c, std::ostream* os) { *os << c.name; }

class HeadlessRun : public RunCommand,
                    public ::testing::WithParamInterface<HeadlessCase>
{
};

TEST_P (HeadlessRun, SavesTheWindowsScreenshotSaysWhereAndEndsWell)
{
    const auto shot = buildFolder().getChildFile ("snapshots").getChildFile (GetParam().screenshot);
    // Removed first, so that a screenshot left by an earlier run cannot pass the checks below.
    shot.deleteFile();

    const auto result = runScript (GetParam().arguments);

    EXPECT_EQ (result.exitStatus, 0) << result.output;
    EXPECT_NE (result.output.find ("screenshot saved to " + shot.getFullPathName().toStdString() + "\n"), std::string::npos) << result.output;
    // Where the screenshot went is the last thing said: the helpers the script runs keep quiet.
    const std::string lastLine = "screenshot saved to " + shot.getFullPathName().toStdString() + "\n";
    // The same line must also end the output, not merely appear somewhere in it.
    EXPECT_TRUE (result.output.size() >= lastLine.size()
                 && result.output.compare (result.output.size() - lastLine.size(), lastLine.size(), lastLine) == 0)
        << result.output;
    // Nothing of the script's own start-up may fail, however the processes it starts race.
    EXPECT_EQ (result.output.find ("No such file"), std::string::npos) << result.output;
    // The shell begins its own error messages for the script with the script's name.
    EXPECT_EQ (result.output.find ("run.sh:"), std::string::npos) << result.output;

    const auto image = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (image.isValid()) << shot.getFullPathName();
    // 1120 by 340 at the origin is the window's size, not the whole screen's.
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1120, 340)) << "the window alone";
}

// Two cases, named by their name field, so the tests read as
// RunCommand/HeadlessRun.SavesTheWindowsScreenshotSaysWhereAndEndsWell/ForRealModules and
// .../Demo.
INSTANTIATE_TEST_SUITE_P (RunCommand,
                          HeadlessRun,
                          ::testing::Values (HeadlessCase { "ForRealModules", {}, "run.png" },
                                             HeadlessCase { "Demo", { "--demo" }, "run-demo.png" }),
                          [] (const ::testing::TestParamInfo<HeadlessCase>& p)
                          { return std::string (p.param.name); });

TEST_F (RunCommand, DemoNamesItsPresetFolderAndRemovesItsHome)
{
    const auto result = runScript ({ "--demo" });
    ASSERT_EQ (result.exitStatus, 0) << result.output;

    // The folder comes from what the script prints, and must then be the demo-presets folder of
    // this build.
    const juce::File presets (lineValue (result.output, "Demo presets (for Load Bank): "));
    ASSERT_TRUE (presets.isDirectory()) << result.output;
    EXPECT_EQ (presets, buildFolder().getChildFile ("demo-presets"));

    // Four presets for each of four types; klonk is not among them.
    for (const auto* type : { "kick", "snare", "hihat", "clap" })
        EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, false, juce::String (type) + "-*.vsk").size(), 4) << type;

    // The path must be absolute, and the folder it names must be gone once the script has ended.
    const auto demoHome = lineValue (result.output, "Demo home (removed at the end, VESK_DEMO_KEEP=1 keeps it): ");
    ASSERT_TRUE (demoHome.startsWith ("/")) << result.output;
    EXPECT_FALSE (juce::File (demoHome).exists());
}

TEST_F (RunCommand, DemoKeepsItsHomeWhenAsked)
{
    // This change overrides the empty VESK_DEMO_KEEP that environment() gives, so the script keeps
    // the demo home.
    const auto result = runScript ({ "--demo" }, { { "VESK_DEMO_KEEP", "1" } });
    ASSERT_EQ (result.exitStatus, 0) << result.output;

    const juce::File demoHome (lineValue (result.output, "Demo home (kept): "));
    ASSERT_TRUE (demoHome.isDirectory()) << result.output;

    // Where the README says the program keeps its files.
    const auto data = demoHome.getChildFile (".config/Vesk");
    // Exactly one log in the kept home, and it must record the shutdown.
    const auto logs = data.findChildFiles (juce::File::findFiles, false, "VeskModularLog_*.log");
    EXPECT_EQ (logs.size(), 1);
    EXPECT_TRUE (data.getChildFile ("tycmd").existsAsFile());
    EXPECT_TRUE (data.getChildFile ("Data/kick/DefaultValues.txt").existsAsFile());

    if (logs.size() == 1)
    {
        EXPECT_TRUE (logs[0].loadFileAsString().contains ("--- Shutdown ---"));
    }

    // Kept on purpose by the script, so it is removed here.
    demoHome.deleteRecursively();
}

//==============================================================================
struct BoardToolCase
{
    const char* name;
    std::vector<std::string> arguments;
    // When true, a folder with a tycmd that prints an empty list is put ahead of everything else
    // on PATH.
    bool realToolOnPath;
    // Whether the output must carry the notice that no module can be found.
    bool noticed;
};

void PrintTo (const BoardToolCase& c, std::ostream* os) { *os << c.name; }

class BoardToolNotice : public RunCommand,
                        public ::testing::WithParamInterface<BoardToolCase>
{
};

TEST_P (BoardToolNotice, SaysBeforeTheWindowOpensThatNoBoardIsFoundWithoutTheTool)
{
    // The user's PATH without any board tool, then the project's own stand-in (which
    // is none) ahead of it and, for one case, a real board tool (which lists nothing).
    juce::StringArray path;

    // Every folder of the test's own PATH that holds a tycmd is left out, so that only tycmds
    // placed here can be found.
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", ""))
        if (folder.isNotEmpty() && ! juce::File (folder).getChildFile ("tycmd").exists())
            path.add (folder);

    path.insert (0, buildFolder().getChildFile ("bin").getFullPathName());
    ASSERT_TRUE (buildFolder().getChildFile ("bin/tycmd").existsAsFile());

    if (GetParam().realToolOnPath)
    {
        const auto real = home.getChildFile ("real-tool");
        ASSERT_TRUE (real.createDirectory());
        // A shell script that prints "[" and "]", an empty list.
        ASSERT_TRUE (real.getChildFile ("tycmd").replaceWithText ("#!/bin/sh\necho '['\necho ']'\n", false, false, "\n"));
        ASSERT_TRUE (real.getChildFile ("tycmd").setExecutePermission (true));
        path.insert (0, real.getFullPathName());
    }

    const auto result = runScript (GetParam().arguments, { { "PATH", path.joinIntoString (":").toStdString() } });
    ASSERT_EQ (result.exitStatus, 0) << result.output;

    const std::string notice = "No module can be found without the board tool: tycmd is not on PATH.";
    const auto at = result.output.find (notice);

    // Without the notice expected, only its absence is checked.
    if (! GetParam().noticed)
    {
        EXPECT_EQ (at, std::string::npos) << result.output;
        return;
    }

    ASSERT_NE (at, std::string::npos) << result.output;
    // The notice must come before the screenshot line, that is, before the window's screenshot is
    // reported.
    EXPECT_LT (at, result.output.find ("screenshot saved to ")) << result.output;
    EXPECT_NE (result.output.find ("To use real modules, see \"Real modules\" in " + sourceFolder().getChildFile ("README.md").getFullPathName().toStdString() + "\n"),
               std::string::npos)
        << result.output;

    // Where the log is, as the program names its files.
    const auto logFolder = home.getChildFile (".config/Vesk");
    // The output names the log folder with "<date>_<time>" literally in the file name, while one
    // real log must exist there.
    EXPECT_NE (result.output.find ("The log: " + logFolder.getFullPathName().toStdString() + "/VeskModularLog_<date>_<time>.log\n"), std::string::npos)
        << result.output;
    EXPECT_EQ (logFolder.findChildFiles (juce::File::findFiles, false, "VeskModularLog_*.log").size(), 1);
}

// Only NoBoardTool expects the notice; a real tool that lists nothing, or the demo, gets none.
INSTANTIATE_TEST_SUITE_P (RunCommand,
                          BoardToolNotice,
                          ::testing::Values (BoardToolCase { "NoBoardTool", {}, false, true },
                                             BoardToolCase { "RealBoardTool", {}, true, false },
                                             BoardToolCase { "Demo", { "--demo" }, false, false }),
                          [] (const ::testing::TestParamInfo<BoardToolCase>& p)
                          { return std::string (p.param.name); });

//==============================================================================
TEST_F (RunCommand, SetupWithoutSudoSaysWhatToRunAsRoot)
{
    // A user who is not root, on a machine without sudo, lacking two packages: the
    // PATH holds only what the script needs up to the install, and a package query
    // that reports those two as missing.
    const auto bin = home.getChildFile ("bin");
    // A bin folder of symbolic links to bash, dirname, grep and id, taken from /usr/bin or else
    // /bin, is the whole PATH.
    ASSERT_TRUE (bin.createDirectory());

    for (const auto* tool : { "bash", "dirname", "grep", "id" })
    {
        const auto found = juce::File ("/usr/bin").getChildFile (tool).existsAsFile() ? juce::File ("/usr/bin").getChildFile (tool)
                                                                                      : juce::File ("/bin").getChildFile (tool);
        ASSERT_TRUE (found.existsAsFile()) << tool;
        ASSERT_TRUE (found.createSymbolicLink (bin.getChildFile (tool), false)) << tool;
    }

    const auto query = bin.getChildFile ("dpkg-query");
    ASSERT_TRUE (query.replaceWithText ("#!/bin/sh\nfor p; do :; done\ncase \"$p\" in xauth | xdotool) exit 1 ;; esac\nprintf 'install ok installed'\n", false, false, "\n"));
    ASSERT_TRUE (query.setExecutePermission (true));

    // Another user's build folder that the install never reaches.
    const auto freshBuild = home.getChildFile ("fresh-build");
    auto env = environment();
    // A build folder that must still not exist after the run, so the script stopped before
    // configuring or building.
    env["VESK_BUILD_DIR"] = freshBuild.getFullPathName().toStdString();
    env["PATH"] = bin.getFullPathName().toStdString();

    // A copy of the script in this folder: the folders above the clone need not be
    // open to another user (a clone in root's home, say).
    const auto script = home.getChildFile ("setup.sh");
    // Copied into home and made executable with mode 0755.
    ASSERT_TRUE (sourceFolder().getChildFile ("setup.sh").copyFileTo (script));
    ASSERT_EQ (::chmod (script.getFullPathName().toRawUTF8(), 0755), 0);
    std::vector<std::string> command { script.getFullPathName().toStdString() };

    // A root user is turned into uid and gid 65534 with no groups; home is opened to 0755 first,
    // since mkdtemp makes it readable by its owner only.
    if (::getuid() == 0)
    {
        // Run as "nobody", who can read this folder.
        ASSERT_EQ (::chmod (home.getFullPathName().toRawUTF8(), 0755), 0);
        command.insert (command.begin(), { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" });
    }

    // One minute, as the script stops before any build.
    const auto result = runCommand (command, env, 60000);

    EXPECT_NE (result.exitStatus, 0) << result.output;
    EXPECT_EQ (result.output.find ("command not found"), std::string::npos) << result.output;
    EXPECT_NE (result.output.find ("sudo is not installed"), std::string::npos) << result.output;
    // The exact command the script gives for root to install the two missing packages.
    EXPECT_NE (result.output.find ("Run as root:\n    apt-get update && apt-get install -y --no-install-recommends xauth xdotool\n"), std::string::npos)
        << result.output;
    EXPECT_FALSE (freshBuild.exists()) << result.output;
}

//==============================================================================
struct HelpCase
{
    const char* name;
    // The script's file name in the source folder, also expected after "Usage: ./".
    const char* script;
    const char* option;
};

void PrintTo (const HelpCase& c, std::ostream* os) { *os << c.name; }

class ScriptHelp : public RunCommand,
                   public ::testing::WithParamInterface<HelpCase>
{
};

TEST_P (ScriptHelp, IsShortAndBuildsNothing)
{
    const auto freshBuild = home.getChildFile ("fresh-build");
    auto env = environment();
    env["VESK_BUILD_DIR"] = freshBuild.getFullPathName().toStdString();

    // The script runs straight from the source folder with its single help option.
    const auto result = runCommand ({ sourceFolder().getChildFile (GetParam().script).getFullPathName().toStdString(), GetParam().option },
                                    env,
                                    60000);

    EXPECT_EQ (result.exitStatus, 0) << result.output;
    // rfind at position 0 finds the text only at the start, so the output must begin with "Usage:
    // ./" and the script's name.
    EXPECT_EQ (result.output.rfind (std::string ("Usage: ./") + GetParam().script, 0), 0u) << result.output;
    EXPECT_FALSE (freshBuild.exists()) << "the help configured or built: " << result.output;
    // Fewer than 30 lines of help.
    EXPECT_LT (juce::StringArray::fromLines (juce::String (result.output)).size(), 30);
}

// Long and short help options for each of the two scripts.
INSTANTIATE_TEST_SUITE_P (RunCommand,
                          ScriptHelp,
                          ::testing::Values (HelpCase { "RunLong", "run.sh", "--help" },
                                             HelpCase { "RunShort", "run.sh", "-h" },
                                             HelpCase { "TestLong", "test.sh", "--help" },
                                             HelpCase { "TestShort", "test.sh", "-h" }),
                          [] (const ::testing::TestParamInfo<HelpCase>& p)
                          { return std::string (p.param.name); });
} // namespace e2etest
