// The other machine of the discovery tests: run in the peer's network namespace with the peer's
// system bus, it advertises, browses and resolves with the real classes as told on its standard
// input, and tells what happened on its standard output, a line each.
//
//   advertise INTERFACE PORT NAME... [| key=value ...] -> "registered NAME AS ACTUAL" | "error advertise
//   TEXT" update NAME... | key=value ...                    (no answer; the other side looks) withdraw
//   NAME...                                  -> "withdrawn NAME" browse INTERFACE -> "names INTERFACE a,b,c"
//   on every change stopbrowse INTERFACE                              -> "stopped INTERFACE" resolve
//   INTERFACE NAME...                         -> "resolved NAME|address address|key=value ..."
//                                                        or "failed NAME|TEXT"
//   advertise-raw INTERFACE PORT NAME | entry ...      -> "registered NAME AS NAME": the entries
//                                                        in this order, duplicates and all
// It prints "ready" first and ends at the end of its input.

#include "discovery/AvahiConnection.h"
#include "discovery/AvahiTXT.h"
#include "discovery/BonjourAdvertiser.h"
#include "discovery/BonjourBrowser.h"
#include "discovery/BonjourResolution.h"
#include "link/TransportError.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/MainThread.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <avahi-client/publish.h>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <net/if.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace orvane;

namespace {

void say(const std::string& line) {
    // endl flushes. Standard output is a pipe here and would otherwise be held in a buffer while
    // the other side waits for the answer.
    std::cout << line << std::endl;
}

// Cuts at the first separator only, so "k=a=b" gives "k" and "a=b". Without a separator the whole
// text comes first and the second part is empty.
std::pair<std::string, std::string> splitAt(const std::string& text, char separator) {
    auto at = text.find(separator);
    if (at == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, at), text.substr(at + 1)};
}

std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(' ');
    auto last = text.find_last_not_of(' ');
    // Text of nothing but spaces gives an empty string; the test for npos comes before substr,
    // which would throw on it.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Words are split at white space, so a value cannot contain any. A repeated key keeps its last
// value: "n=0 n=500" leaves 500, which is why duplicates need advertise-raw.
link::TXTDictionary parseTXT(const std::string& text) {
    link::TXTDictionary txt;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        auto [key, value] = splitAt(word, '=');
        txt[key] = value;
    }
    return txt;
}

std::uint32_t indexOf(const std::string& interface) {
    // Gives 0 when no interface has this name.
    return if_nametoindex(interface.c_str());
}

// Takes the name by value: the coroutine goes on after handle() has returned, when a reference to
// its local would dangle.
platform::Task<void> resolveAndSay(std::string name, std::uint32_t index) {
    try {
        discovery::ResolvedService service =
            co_await discovery::resolve(name, index, 3.0, platform::CancellationToken());
        std::string line = "resolved " + name + "|";
        for (size_t i = 0; i < service.addresses.size(); ++i) {
            line += (i ? " " : "") + service.addresses[i].description();
        }
        line += "|";
        bool first = true;
        for (const auto& [key, value] : service.txt) {
            line += (first ? "" : " ") + key + "=" + value;
            first = false;
        }
        say(line);
    } catch (const link::TransportError& error) {
        say("failed " + name + "|" + error.what());
    }
}

// A registration with a TXT record of raw entries, as another implementation might send it: what
// BonjourAdvertiser (which takes a dictionary) cannot say.
class RawAdvertisement {
public:
    RawAdvertisement(const std::string& name, std::uint16_t port, std::uint32_t index,
                     const std::string& words)
        : name_(name)
        , connection_("advertise-raw", {}) {
        std::vector<std::uint8_t> record;
        std::istringstream entries(words);
        std::string entry;
        while (entries >> entry) {
            // One length byte per entry, so an entry can have at most 255 bytes. Order and
            // duplicates stay as given.
            record.push_back(static_cast<std::uint8_t>(entry.size()));
            record.insert(record.end(), entry.begin(), entry.end());
        }
        // Avahi keeps this pointer for the callback, so the object must not move; the map in Peer
        // holds it through a unique_ptr.
        group_ = avahi_entry_group_new(connection_.client(), established, this);
        // With no entries the record is a single zero byte, the form of an empty TXT record.
        auto txt = discovery::AvahiTXT::fromBytes(record.empty() ? std::vector<std::uint8_t>{0} : record);
        // Each step runs only if the one before it succeeded: a null group is never used, and the
        // commit that starts the registration comes after the service was added. The exception
        // becomes an "error advertise-raw" line in handle().
        if (group_ == nullptr ||
            avahi_entry_group_add_service_strlst(group_, static_cast<AvahiIfIndex>(index), AVAHI_PROTO_UNSPEC,
                                                 AvahiPublishFlags(0), name.c_str(), "_orvane._tcp", nullptr,
                                                 nullptr, port, txt.get()) < 0 ||
            avahi_entry_group_commit(group_) < 0) {
            throw std::runtime_error(discovery::AvahiConnection::errorText(connection_.lastError()));
        }
    }
    ~RawAdvertisement() {
        // Runs before the members are destroyed, so the connection that the group belongs to is
        // still there.
        if (group_ != nullptr) {
            avahi_entry_group_free(group_);
        }
    }

private:
    static void established(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
        // The callback comes for each change of state; only the established one is an answer to
        // the command.
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
            const auto& name = static_cast<RawAdvertisement*>(userdata)->name_;
            say("registered " + name + " AS " + name);
        }
    }

    std::string name_;
    discovery::AvahiConnection connection_;
    AvahiEntryGroup* group_ = nullptr;
};

class Peer : public QObject {
public:
    void handle(const std::string& line) {
        // For "advertise eth0 4000 My Desk | a=1" the cuts give the command, the interface, the
        // port, the name "My Desk" and " a=1". Names may contain spaces, so "|" and not a space
        // ends them.
        auto [command, rest] = splitAt(line, ' ');
        try {
            if (command == "advertise") {
                auto [interface, afterInterface] = splitAt(rest, ' ');
                auto [port, afterPort] = splitAt(afterInterface, ' ');
                auto [untrimmed, txt] = splitAt(afterPort, '|');
                const std::string name = trim(untrimmed);
                // stoi throws on a port that is not a number, and the command is then answered
                // with an error line.
                auto advertiser = std::make_unique<discovery::BonjourAdvertiser>(
                    name, static_cast<std::uint16_t>(std::stoi(port)), indexOf(interface), parseTXT(txt));
                // Captures a copy of the name, since the registration is reported after this call
                // has returned.
                advertiser->setOnRegistered(
                    [name](const std::string& actual) { say("registered " + name + " AS " + actual); });
                // Kept under the name asked for, not the one registered, so update and withdraw
                // must use the name from the command. A second advertise with the same name
                // replaces the first.
                advertisers_[name] = std::move(advertiser);
            } else if (command == "advertise-raw") {
                auto [interface, afterInterface] = splitAt(rest, ' ');
                auto [port, afterPort] = splitAt(afterInterface, ' ');
                auto [untrimmed, entries] = splitAt(afterPort, '|');
                const std::string name = trim(untrimmed);
                raw_[name] = std::make_unique<RawAdvertisement>(
                    name, static_cast<std::uint16_t>(std::stoi(port)), indexOf(interface), entries);
            } else if (command == "update") {
                auto [name, txt] = splitAt(rest, '|');
                // at() throws for a name not advertised, which gives an "error update" line.
                advertisers_.at(trim(name))->updateTXT(parseTXT(txt));
            } else if (command == "withdraw") {
                // Destroying the advertiser is the withdrawal. An unknown name erases nothing and
                // gets the same answer.
                advertisers_.erase(trim(rest));
                say("withdrawn " + trim(rest));
            } else if (command == "browse") {
                std::string interface = trim(rest);
                browsers_[interface] = std::make_unique<discovery::BonjourBrowser>(
                    indexOf(interface), [interface](const std::vector<std::string>& names) {
                        std::string line = "names " + interface + " ";
                        // Names are joined by commas without quoting; with none the line ends
                        // after the interface and a space.
                        for (size_t i = 0; i < names.size(); ++i) {
                            line += (i ? "," : "") + names[i];
                        }
                        say(line);
                    });
            } else if (command == "stopbrowse") {
                std::string interface = trim(rest);
                // The browser is stopped and destroyed before the answer, so "stopped" marks the
                // end of its "names" lines.
                browsers_.at(interface)->stop();
                browsers_.erase(interface);
                say("stopped " + interface);
            } else if (command == "resolve") {
                auto [interface, name] = splitAt(rest, ' ');
                // Returns without waiting for the result. Answers to later commands may come
                // first, which is why the answer carries the name.
                platform::MainThread::start(this, resolveAndSay(trim(name), indexOf(interface)));
            } else {
                say("error " + command + " unknown command");
            }
        } catch (const std::exception& error) {
            say("error " + command + " " + error.what());
        }
    }

private:
    std::map<std::string, std::unique_ptr<discovery::BonjourAdvertiser>> advertisers_;
    std::map<std::string, std::unique_ptr<RawAdvertisement>> raw_;
    std::map<std::string, std::unique_ptr<discovery::BonjourBrowser>> browsers_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared after the application and so destroyed before it, with its advertisers and
    // browsers.
    Peer peer;
    std::string pending;
    // Reading through a notifier keeps the event loop running between commands; a blocking read
    // would hold up everything else on this thread.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        // 0 is the end of the input and a negative count an error; both end the program. The
        // notifier is switched off first because a descriptor at its end stays readable and would
        // fire again.
        if (count <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<size_t>(count));
        // One read may bring several lines or part of one; what follows the last newline waits in
        // pending for the next read.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty()) {
                peer.handle(line);
            }
        }
    });
    // Commands sent before the loop runs are not lost: they wait in the pipe until the notifier
    // fires.
    say("ready");
    return app.exec();
}
