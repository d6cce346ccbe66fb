/*
 * Sends a folder of preset files to one module, a preset per slot, and reports how the upload
 * ended on outcomeSubject. startUpload, on the message thread, records the module and starts the
 * job on the worker thread; runJob stops the device monitor and lists the folder there, then posts
 * the list back to beginSequence. pace sends slot 0 at once and each following slot after the
 * module answers the previous save; finish is the single end point, which unmarks the modules,
 * restarts the monitor and clears the state. A removed module, a reply timeout or a failed read or
 * conversion all end through finish.
 */
#include "jobs/BankLoader.h"

#include "jobs/LongRunningAction.h"
#include "jobs/PatchArchive.h"
#include "link/AppModel.h"
#include "link/ApplicationDataFolder.h"
#include "link/HardwareModule.h"
#include "link/ProtocolWords.h"
#include "link/ThreadChecks.h"
#include "link/TyCmd.h"

#include <locale>
#include <sstream>

namespace vesk
{
BankLoader::BankLoader()
    : BankLoader (getApplicationDataFolder().getChildFile ("Data"))
{
}

BankLoader::BankLoader (const juce::File& dataFolder)
    : dataPath (dataFolder.getFullPathName().toStdString())
    , patchLibrary (dataPath)
{
    // The job's posted calls hold this weak handle, so a call that arrives after the loader is
    // gone does nothing.
    self = this;
    PatchArchive::unpackTo (dataFolder);
}

BankLoader::~BankLoader()
{
    // Timer, subscriptions and weak handles are all cut before the members go, so no reply,
    // removal event or posted call reaches a destroyed loader.
    stopTimer();
    sequence.unsubscribe();
    moduleEvents.unsubscribe();
    masterReference.clear();
}

//==============================================================================
bool BankLoader::startUpload (LongRunningAction& thread, HardwareModule& m, const juce::File& folder, TyCmd& tool, AppModel& model)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (busy || thread.isThreadRunning())
        return false;

    busy = true;
    sequenceStarted = false;
    target = &m;
    location = m.device.location;
    slotInProgress = 0;
    tyCmd = &tool;
    appModel = &model;

    // A module that goes while its bank is sent ends the upload before it is deleted.
    moduleEvents = model.getModuleObservable().subscribe ([this] (const std::pair<bool, HardwareModule&>& event)
                                                          {
                                                              if (! event.first && &event.second == target)
                                                                  moduleRemoved(); });

    // The drum type is copied now, because the job runs on another thread and the module may be
    // deleted meanwhile.
    thread.job = [this, folder, drumType = m.model.type, &tool] (LongRunningAction*)
    { runJob (folder, drumType, tool); };

    if (! thread.startThread())
    {
        // Nothing has changed yet: the monitor runs and no module is marked.
        logger->logMessage ("BankLoader::Could not start the bank upload thread");
        thread.job = nullptr;
        moduleEvents.unsubscribe();
        busy = false;
        target = nullptr;
        tyCmd = nullptr;
        // The outcome is published only after the state is rolled back, so a subscriber may start
        // another upload at once.
        outcomeSubject.get_subscriber().on_next ({ location, 0, false, "The bank upload could not be started" });
        return false;
    }

    return true;
}

void BankLoader::runJob (const juce::File& folder, const juce::String& drumType, TyCmd& tool)
{
    // Runs on the worker thread: the monitor is stopped before the folder is read, and marking the
    // modules is left to the message thread.
    tool.stopDeviceMonitor();

    juce::MessageManager::callAsync ([weak = self]
                                     {
                                         if (auto* loader = weak.get())
                                             loader->markAll (true); });

    std::vector<BankPreset> listed;
    std::exception_ptr error;

    // A failed read is carried back as an exception_ptr, so that fail reports it on the message
    // thread with the file that caused it.
    try
    {
        listed = listPresets (folder, drumType);
    }
    catch (...)
    {
        error = std::current_exception();
    }

    juce::MessageManager::callAsync ([weak = self, listed = std::move (listed), error]() mutable
                                     {
                                         if (auto* loader = weak.get())
                                             loader->beginSequence (std::move (listed), error); });
}

void BankLoader::beginSequence (std::vector<BankPreset> listed, std::exception_ptr listingError)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (! busy)
        return;

    sequenceStarted = true;

    // The module went while the folder was being listed; moduleRemoved left the ending to this
    // point.
    if (target == nullptr)
    {
        finish (false, "The module was disconnected");
        return;
    }

    if (listingError != nullptr)
    {
        fail (listingError);
        return;
    }

    // The handle is kept before subscribing: the sequence may end inside subscribe.
    events::subscription life;
    sequence = life;

    pace (std::move (listed), *target)
        .subscribe (events::subscriber<std::pair<int, int>> (
            life,
            [] (const std::pair<int, int>&) {},
            [this] (std::exception_ptr e)
            { fail (e); },
            [this]
            { finish (true, {}); }));
}

void BankLoader::moduleRemoved()
{
    VESK_ASSERT_MESSAGE_THREAD
    logger->logMessage ("BankLoader::Module " + location + " removed during the bank upload");
    target = nullptr;
    module = nullptr;

    // While the job still lists the folder, the sequence's start ends the upload.
    if (sequenceStarted)
        finish (false, "The module was disconnected");
}

void BankLoader::timerCallback()
{
    VESK_ASSERT_MESSAGE_THREAD
    stopTimer();

    // A timer already queued when the upload ended finds busy cleared and does nothing.
    if (! busy || ! sequenceStarted)
        return;

    logger->logMessage ("BankLoader::No answer from the module after " + juce::String (currentFile) + " in slot " + juce::String (slotInProgress));
    finish (false, "The module stopped answering");
}

void BankLoader::fail (std::exception_ptr error)
{
    VESK_ASSERT_MESSAGE_THREAD
    juce::String reason;

    try
    {
        std::rethrow_exception (error);
    }
    catch (const std::exception& e)
    {
        reason = e.what();
    }
    catch (...)
    {
        reason = "unknown error";
    }

    // converting tells which step failed for currentFile: the read, or the conversion to the
    // module's version.
    const juce::String what (converting ? "Could not convert " : "Could not read ");
    logger->logMessage ("BankLoader::" + what + juce::String (currentFile) + ": " + reason);
    finish (false, what + juce::File (juce::String (currentFile)).getFileName());
}

void BankLoader::finish (bool completed, const juce::String& message)
{
    VESK_ASSERT_MESSAGE_THREAD
    if (! busy)
        return;

    stopTimer();
    sequence.unsubscribe();
    moduleEvents.unsubscribe();

    // On failure slotInProgress is the slot that was not confirmed, so it is also the count
    // stored: failing in slot 3 reports 3, which are slots 0 to 2.
    const auto stored = completed ? (int) presets.size() : slotInProgress;
    auto text = message;

    if (completed)
        text = stored == 0 ? juce::String ("No presets for this module in the folder")
                           : juce::String (stored) + (stored == 1 ? " preset stored" : " presets stored");

    markAll (false);
    tyCmd->startDeviceMonitor();

    busy = false;
    target = nullptr;
    module = nullptr;
    presets.clear();

    outcomeSubject.get_subscriber().on_next ({ location, stored, completed, text });
}

void BankLoader::markAll (bool sending) const
{
    VESK_ASSERT_MESSAGE_THREAD
    if (appModel != nullptr)
        setSendingBankPresetsForAll (appModel->modules.begin(), appModel->modules.end(), sending);
}

//==============================================================================
std::vector<BankLoader::BankPreset> BankLoader::listPresets (const juce::File& folder, const juce::String& drumType)
{
    logger->logMessage ("BankLoader::load from " + folder.getFullPathName() + " into module " + drumType);

    std::vector<BankPreset> listed;
    converting = false;

    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        const auto path = child.getFullPathName();

        // Only direct children ending in ".vsk" or ".VSK" count; a mixed case such as ".Vsk" is
        // skipped.
        if (! path.endsWith (".vsk") && ! path.endsWith (".VSK"))
            continue;

        // currentFile is set before the read, so a read that throws is reported with this file's
        // path.
        currentFile = path.toStdString();
        auto preset = readPresetFile (currentFile);

        if (juce::String (preset.model).equalsIgnoreCase (drumType))
            listed.push_back ({ std::move (preset), currentFile });
    }

    return listed;
}

// The same pacing without the worker thread: the folder is read on the calling thread, and no
// timeout is started because busy is not set.
events::observable<std::pair<int, int>> BankLoader::load (const juce::File& folder, HardwareModule& m)
{
    VESK_ASSERT_MESSAGE_THREAD
    return pace (listPresets (folder, m.model.type), m);
}

events::observable<std::pair<int, int>> BankLoader::pace (std::vector<BankPreset> listed, HardwareModule& m)
{
    VESK_ASSERT_MESSAGE_THREAD
    presets = std::move (listed);
    module = &m;
    slotInProgress = 0;

    const auto count = (int) presets.size();

    // Counts the module's quad-state replies: the first emits 1, the second 2, and so on, each the
    // next slot to send.
    const auto acknowledged = m.responseSubject.get_observable()
                                  .filter ([] (const std::pair<juce::String, juce::String>& reply)
                                           { return reply.first.equalsIgnoreCase (replies::quadState); })
                                  .scan (0, [] (int received, const std::pair<juce::String, juce::String>&)
                                         { return received + 1; });

    // With 3 presets this sends slot 0 at subscription, 1 and 2 after the first two replies, and
    // the third reply's 3 ends the sequence. With no presets the initial 0 already fails the test,
    // so the sequence completes inside subscribe.
    return events::just (0)
        .concat (acknowledged)
        .take_while ([count] (int slot)
                     { return slot < count; })
        .map ([this] (int slot)
              { return sendPreset (slot); });
}

std::pair<int, int> BankLoader::sendPreset (int slot)
{
    VESK_ASSERT_MESSAGE_THREAD
    slotInProgress = slot;
    converting = false;

    // A throw here reaches the subscriber's error handler and ends the upload through fail.
    if (module == nullptr || slot < 0 || slot >= (int) presets.size())
        throw std::out_of_range ("No preset for slot " + std::to_string (slot));

    currentFile = presets[(size_t) slot].path;
    // The file is read again rather than taken from the listing, so what is sent is the file as it
    // is now.
    auto preset = readPresetFile (currentFile);

    // A preset made for a different type or version is converted to the module's version before it
    // is sent.
    if (! juce::String (preset.model).equalsIgnoreCase (module->model.type) || preset.version != module->model.version)
    {
        converting = true;
        preset = patchLibrary.convertPreset (preset, module->model.version);
    }

    logger->logMessage ("BankLoader::Sending " + juce::String (currentFile) + " to slot " + juce::String (slot));

    auto& connection = module->connection;
    const auto prefix = connection.parameterMarker + commands::param100 + " ";

    // Each value goes out as its own line, the index then the value, before the save command
    // stores them in the slot.
    for (size_t k = 0; k < preset.values.size(); ++k)
        SerialConnection::writeLine (connection.output.get(), prefix + juce::String ((int) k) + ":" + formatValue (preset.values[k]));

    connection.sendCommand (commands::save, juce::String (slot));

    if (busy)
        startTimer (replyTimeoutMs);

    return { slot, (int) preset.values.size() };
}

juce::String BankLoader::formatValue (float value)
{
    // The stream's own locale, not the user's: the module reads "." only.
    std::ostringstream text;
    // Without the classic locale a comma locale would write 0.5 as "0,5"; the stream's default
    // precision keeps six significant digits.
    text.imbue (std::locale::classic());
    text << static_cast<double> (value);
    return juce::String (text.str());
}
} // namespace vesk
