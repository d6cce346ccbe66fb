/*
 * Keeps a simulated rack in one folder: the rack file, the Unix control socket, and the modules
 * that callers add and remove. Each change to the module list or the listing options is followed
 * by write(), which copies the state under the main lock, then asks each module for its listing
 * outside that lock and writes the whole file through RackFile::writeAtomically. Each module is
 * given write() as its callback, so the file also follows changes a module makes to itself. The
 * ControlServer looks modules up by tag in the same list. It is created before the first write so
 * that the file names the socket, and it is destroyed first on teardown.
 */
#include "sim/SimRack.h"

#include "sim/ControlServer.h"
#include "sim/RackFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vesksim
{
namespace
{
    // Works like "mkdir -p": it creates each prefix that ends before a slash, then the whole path.
    // The search starts at index 1 so that a leading "/" gives no empty prefix; "/a/b" creates
    // "/a" and then "/a/b". A folder that already exists is accepted, and any other mkdir failure
    // throws.
    void makeFolders (const std::string& folder)
    {
        for (size_t slash = folder.find ('/', 1);; slash = folder.find ('/', slash + 1))
        {
            const auto part = folder.substr (0, slash);

            if (::mkdir (part.c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error ("cannot create " + part + ": " + std::strerror (errno));

            // The end test comes after the mkdir, so the full path is created on the last pass.
            if (slash == std::string::npos)
                return;
        }
    }

    // Unlinks the entries directly inside the folder and then removes the folder itself, ignoring
    // every failure along the way.
    void removeFolder (const std::string& folder)
    {
        if (auto* dir = ::opendir (folder.c_str()))
        {
            while (const auto* entry = ::readdir (dir))
            {
                const std::string name = entry->d_name;

                if (name != "." && name != "..")
                    ::unlink ((folder + "/" + name).c_str());
            }

            ::closedir (dir);
        }

        ::rmdir (folder.c_str());
    }
} // namespace

// `lock` guards the module list, the listing options and the counters. `writeLock` only orders
// writes of the rack file, so write() can be called from module callbacks and setters without
// `lock` being held.
struct SimRack::Impl
{
    std::string folder;
    bool ownsFolder = false;

    mutable std::mutex lock;
    std::vector<std::shared_ptr<SimModule>> modules;
    std::optional<std::string> rawListing;
    int listExitStatus = 0;
    int listDelayMs = 0;
    // The next serial number to make up; it is advanced past any serial already in use.
    int nextSerial = 4490640;
    int nextLocation = 1;

    std::mutex writeLock;
    std::unique_ptr<ControlServer> server;

    std::string rackFile() const { return folder + "/rack.txt"; }
    std::string controlSocket() const { return folder + "/control.sock"; }

    // The server is made first because write() names the socket only when `server` is set.
    void start()
    {
        server = std::make_unique<ControlServer> (controlSocket(), [this] (const std::string& tag)
                                                  { return find (tag); });
        write();
    }

    // Returns a shared_ptr, so a caller holding the result keeps the module alive even if
    // removeModule drops it from the list meanwhile.
    std::shared_ptr<SimModule> find (const std::string& tag) const
    {
        std::lock_guard<std::mutex> l (lock);

        for (const auto& m : modules)
            if (m->getTag() == tag)
                return m;

        return nullptr;
    }

    void write()
    {
        // One writer at a time, each taking the newest state, so the last
        // file written always matches the rack.
        std::lock_guard<std::mutex> w (writeLock);
        RackFile file;
        std::vector<std::shared_ptr<SimModule>> current;

        {
            std::lock_guard<std::mutex> l (lock);
            file.controlSocket = server != nullptr ? controlSocket() : std::string();
            file.rawListing = rawListing;
            file.listExitStatus = listExitStatus;
            file.listDelayMs = listDelayMs;
            current = modules;
        }

        // The modules are asked outside `lock`. Unplugged modules return no listing and are left
        // out of the file.
        for (const auto& m : current)
            if (auto board = m->getListing())
                file.boards.push_back (std::move (*board));

        // A failed write is ignored, and the previous file stays in place.
        std::string error;
        file.writeAtomically (rackFile(), error);
    }
};

SimRack::SimRack()
    : impl (std::make_unique<Impl>())
{
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, so
    // `pattern` becomes the folder's path.
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vesk-sim-XXXXXX";

    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot create a rack folder: " + std::string (std::strerror (errno)));

    impl->folder = pattern;
    impl->ownsFolder = true;

    // A throwing constructor never runs the destructor, so the new temporary folder is removed
    // here before the exception is passed on.
    try
    {
        impl->start();
    }
    catch (...)
    {
        removeFolder (impl->folder);
        throw;
    }
}

SimRack::SimRack (const std::string& folder)
    : impl (std::make_unique<Impl>())
{
    makeFolders (folder);
    char resolved[PATH_MAX];
    // Made absolute so that the socket and file paths written into the rack file work from any
    // working folder; the given text is kept when realpath fails.
    impl->folder = ::realpath (folder.c_str(), resolved) != nullptr ? std::string (resolved) : folder;
    impl->start();
}

// The server goes first, so no control request can find a module while the list empties. A kept
// folder gets one last file that lists no boards.
SimRack::~SimRack()
{
    impl->server.reset();

    {
        std::lock_guard<std::mutex> l (impl->lock);
        impl->modules.clear();
    }

    if (impl->ownsFolder)
        removeFolder (impl->folder);
    else
        impl->write(); // the boards are gone with the simulator
}

std::string SimRack::getFolder() const { return impl->folder; }
std::string SimRack::getRackFilePath() const { return impl->rackFile(); }

// Overwrites any earlier value; child processes started afterwards inherit it.
void SimRack::setEnvironment() const { ::setenv (environmentVariable, getRackFilePath().c_str(), 1); }

SimModule& SimRack::addModule (const ModuleSettings& settings)
{
    std::shared_ptr<SimModule> module;

    {
        std::lock_guard<std::mutex> l (impl->lock);

        // Checks the current modules; it is called only while `lock` is held.
        const auto taken = [this] (auto test)
        {
            return std::any_of (impl->modules.begin(), impl->modules.end(), test);
        };

        std::string serial;

        // A given serial is used as it stands, even an empty one (the tag then comes from the
        // location). Made-up serials skip numbers already used: if 4490640 was given explicitly,
        // the first made-up serial is 4490641.
        if (settings.serial)
            serial = *settings.serial;
        else
            do
                serial = std::to_string (impl->nextSerial++);
            while (taken ([&] (const auto& m)
                          { return m->getSerial() == serial; }));

        auto location = settings.location;

        if (location.empty())
            do
                location = "usb-1-" + std::to_string (impl->nextLocation++);
            while (taken ([&] (const auto& m)
                          { return m->getLocation() == location; }));

        // Serial "4490640" gives "4490640-Teensy"; an empty serial with location "usb-1-1" gives
        // "usb-1-1-Teensy".
        const auto tag = (serial.empty() ? location : serial) + "-Teensy";

        // A given location or serial that is already taken throws here. Nothing is added, but
        // counters advanced above stay advanced.
        if (taken ([&] (const auto& m)
                   { return m->getLocation() == location || m->getTag() == tag; }))
            throw std::invalid_argument ("a module with location " + location + " or tag " + tag + " is already in the rack");

        // The module's callback rewrites the rack file whenever its listing changes.
        module = std::make_shared<SimModule> (settings, serial, location, [this]
                                              { impl->write(); });
        impl->modules.push_back (module);
    }

    // Called after `lock` is released, because write() takes that std::mutex itself and it is not
    // recursive.
    impl->write();
    return *module;
}

void SimRack::removeModule (const std::string& tag)
{
    std::shared_ptr<SimModule> module;

    {
        std::lock_guard<std::mutex> l (impl->lock);
        const auto found = std::find_if (impl->modules.begin(), impl->modules.end(), [&] (const auto& m)
                                         { return m->getTag() == tag; });

        // An unknown tag is ignored.
        if (found == impl->modules.end())
            return;

        module = *found;
        impl->modules.erase (found);
    }

    // Off the listing before its port dies, as a real board leaves the bus: a listing
    // that still named it could send the program to a port number reused meanwhile.
    impl->write();
    module->unplug();
}

// The pointer comes from a shared_ptr that is released on return, so it stays valid only while the
// rack still holds the module.
SimModule* SimRack::findModule (const std::string& tag) const { return impl->find (tag).get(); }

std::vector<SimModule*> SimRack::getModules() const
{
    std::lock_guard<std::mutex> l (impl->lock);
    std::vector<SimModule*> result;

    for (const auto& m : impl->modules)
        result.push_back (m.get());

    return result;
}

void SimRack::setRawListing (const std::optional<std::string>& text)
{
    {
        std::lock_guard<std::mutex> l (impl->lock);
        impl->rawListing = text;
    }

    impl->write();
}

void SimRack::setListExitStatus (int status)
{
    {
        std::lock_guard<std::mutex> l (impl->lock);
        impl->listExitStatus = status;
    }

    impl->write();
}

void SimRack::setListDelay (std::chrono::milliseconds delay)
{
    {
        std::lock_guard<std::mutex> l (impl->lock);
        // Stored as an int count of milliseconds, which is the form RackFile carries.
        impl->listDelayMs = static_cast<int> (delay.count());
    }

    impl->write();
}

void SimRack::writeRackFile() { impl->write(); }
} // namespace vesksim
