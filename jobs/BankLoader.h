#pragma once

#include "events/Events.h"
#include "jobs/BankOutcome.h"
#include "jobs/PatchLibrary.h"
#include "jobs/PresetFile.h"
#include "link/SharedLogger.h"

#include <juce_events/juce_events.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace vesk
{
class AppModel;
class HardwareModule;
class LongRunningAction;
class TyCmd;

/** Stores a folder of presets into a module's preset slots, one preset per
    "quadState" reply of the module, converting each preset to the module's
    preset format on the way. Owns the patch definitions, which its constructor
    unpacks from the program.

    Everything but the listing of a folder runs on the message thread: the module,
    its connection and the marks on the modules' state trees belong to it. */
class BankLoader : private juce::Timer
{
public:
    /** One preset kept for an upload: as read when listed, and its file. */
    struct BankPreset
    {
        PresetFile preset;
        std::string path;
    };

    /** Unpacks the stored patch definitions into "Data" in the application data folder. */
    BankLoader();

    /** The same with another folder for the definitions. */
    explicit BankLoader (const juce::File& dataFolder);

    /** Ends an upload in progress without reporting it. The thread an upload was
        started on must have ended before. */
    ~BankLoader() override;

    //==============================================================================
    /** Message thread. Uploads the folder's presets to the module: the job on the
        thread stops the device monitor, marks every module as sending presets and
        lists the folder; the paced sequence then runs on the message thread. The
        end, successful or not, clears the marks, restarts the monitor and is
        published on outcomeSubject. False, and nothing done, while an upload is in
        progress or the thread runs; false too when the thread cannot be started,
        which is published as a failed ending. */
    bool startUpload (LongRunningAction& thread, HardwareModule& module, const juce::File& folder, TyCmd& tyCmd, AppModel& appModel);

    /** Message thread: an upload has started and not yet ended. */
    bool isBusy() const noexcept { return busy; }

    //==============================================================================
    /** Any thread. Reads the folder's direct children ending exactly in ".vsk" or
        ".VSK", in listing order, and keeps the presets made for the drum type
        (ignoring case). Throws what readPresetFile throws. */
    std::vector<BankPreset> listPresets (const juce::File& folder, const juce::String& drumType);

    /** Message thread. listPresets for the module's drum type, then pace. */
    events::observable<std::pair<int, int>> load (const juce::File& folder, HardwareModule& module);

    /** Message thread. The paced sequence: preset 0 at once, each later one on the
        next "quadState" reply of the module; it completes at the reply that follows
        the last preset, at once when there is none. Each item is (slot, values sent).
        One sequence at a time: not while an upload is in progress. */
    events::observable<std::pair<int, int>> pace (std::vector<BankPreset> presets, HardwareModule& module);

    /** Message thread. Reads the slot's preset again, converts it when its drum
        type or version differs from the module's, writes one parameter line per
        value and then "save" with the slot. Throws what reading and converting throw. */
    std::pair<int, int> sendPreset (int slot);

    /** The value as a parameter line writes it: general notation with 6
        significant digits and "." as the decimal point whatever the locale. */
    static juce::String formatValue (float value);

    //==============================================================================
    /** The end of every upload started with startUpload. */
    events::subject<BankOutcome> outcomeSubject;

    /** How long an upload waits for the module's reply to a stored preset before
        it gives up. A module needs well under a second per preset (some 800 bytes
        at 19200 baud, then the write to its card). Message thread only. */
    int replyTimeoutMs = 10000;

    std::string dataPath;
    PatchLibrary patchLibrary;
    juce::SharedResourcePointer<SharedLogger> logger;

private:
    void timerCallback() override;

    void runJob (const juce::File& folder, const juce::String& drumType, TyCmd& tyCmd);
    void beginSequence (std::vector<BankPreset> presets, std::exception_ptr listingError);
    void moduleRemoved();
    void fail (std::exception_ptr error);
    void finish (bool completed, const juce::String& message);
    void markAll (bool sending) const;

    // The sequence's state.
    std::vector<BankPreset> presets;
    HardwareModule* module = nullptr;
    std::string currentFile; // the file being read or sent, for a failure's report
    bool converting = false;
    int slotInProgress = 0; // also the number of presets acknowledged so far

    // An upload's state.
    bool busy = false;
    bool sequenceStarted = false;
    HardwareModule* target = nullptr; // null once the module was removed
    juce::String location;
    TyCmd* tyCmd = nullptr;
    AppModel* appModel = nullptr;
    events::subscription sequence;
    events::subscription moduleEvents;

    // Made on the message thread, copied by the job into its posted calls.
    juce::WeakReference<BankLoader> self;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BankLoader)
    JUCE_DECLARE_NON_COPYABLE (BankLoader)
};
} // namespace vesk
