/*
 * Gives the services tests a scratch folder, a loop that runs the current thread's messages, and
 * spawning and reaping of child programs, and wraps the Python test server. LocalHttpServer keeps
 * everything in its own TempFolder: it writes the rules to config.json, starts the server with
 * paths to a port file, a log and a bodies folder, then waits for the port file to appear.
 * requests() rebuilds each line of the server's JSON log into a Request. stop() or the destructor
 * ends the server with SIGTERM, which closedPort uses to get a port with no listener.
 */
#pragma once

// Shared pieces of the services tests: temporary folders, the local HTTP server
// (http_test_server.py) and a message pump for the main (message) thread.
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

// Passed to posix_spawn so that each child runs with the test's own environment.
extern char** environ;

namespace juce
{
// pumpMessagesUntil reads a false return as "nothing was pending" and sleeps instead of spinning.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace svctest
{
// A temporary folder (removed with everything in it) as a juce::File.
class TempFolder
{
public:
    const juce::File& get() const { return file; }
    juce::File operator[] (const char* child) const { return file.getChildFile (child); }

private:
    // Members are built in declaration order, so folder exists before file is made from its path.
    tvtest::TemporaryFolder folder { "tv-services" };
    juce::File file { juce::String (folder.path()) };
};

// Runs the message loop of the calling (message) thread until pred holds or the time is up.
template <typename Pred>
bool pumpMessagesUntil (Pred&& pred, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! pred())
    {
        // pred is tested before the clock in each round, so with timeoutMs 0 a pred that already
        // holds still returns true.
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

inline void pumpMessagesFor (int ms)
{
    // The predicate never holds, so this just runs messages for ms milliseconds; the false result
    // is dropped.
    pumpMessagesUntil ([] { return false; }, ms);
}

// Starts a program with arguments; returns its pid (or -1).
inline pid_t spawnProgram (const std::vector<std::string>& argv, bool quiet = false)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    // Only stdout and stderr go to /dev/null; stdin is left as the parent's.
    if (quiet)
    {
        ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    // posix_spawn needs the argument list ended by a null pointer; the pointers stay valid because
    // argv outlives the call.
    args.push_back (nullptr);

    pid_t pid = -1;
    // args[0] is also the program path and posix_spawn does no PATH search, so callers pass full
    // paths such as /usr/bin/python3.
    const auto r = ::posix_spawn (&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy (&actions);
    return r == 0 ? pid : -1;
}

// Waits for a child; returns the raw wait status, or -1 after the timeout (the child is killed).
inline int waitForChild (pid_t pid, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        int status = 0;
        // With WNOHANG, r is 0 while the child still runs.
        const auto r = ::waitpid (pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

struct Request
{
    juce::String method, path, query;
    juce::var headers;                 // object: header name -> value
    juce::StringPairArray queryItems;  // decoded by the server
    juce::MemoryBlock body;
    // Stays -1 when the log line has no gunzip_len member.
    juce::int64 gunzipLen = -1;
    juce::MemoryBlock unpacked;        // gunzipped body when small enough
    bool gunzipAllZero = false;
    juce::StringArray jsonKeys;        // member names in order, as the server's JSON reader saw them
    juce::var json;

    // Case-insensitive; returns the first matching value, or an empty string when no header
    // matches or headers is not an object.
    juce::String header (const juce::String& name) const
    {
        if (auto* obj = headers.getDynamicObject())
            for (auto& p : obj->getProperties())
                if (p.name.toString().equalsIgnoreCase (name))
                    return p.value.toString();
        return {};
    }
};

// The local HTTP server of the tests (http_test_server.py), on 127.0.0.1 at a port of its choice.
class LocalHttpServer
{
public:
    explicit LocalHttpServer (const juce::String& rulesJson = "{}", bool tls = false)
    {
        // The rules are written before the server starts, so config.json exists when it first
        // reads it.
        setRules (rulesJson);
        dir["bodies"].createDirectory();

        std::vector<std::string> argv { "/usr/bin/python3", TV_TEST_HTTP_SERVER_SCRIPT,
                                        "--port-file", dir["port"].getFullPathName().toStdString(),
                                        "--config", dir["config.json"].getFullPathName().toStdString(),
                                        "--log", dir["log.jsonl"].getFullPathName().toStdString(),
                                        "--bodies", dir["bodies"].getFullPathName().toStdString() };
        if (tls)
        {
            const auto cert = dir["cert.pem"].getFullPathName().toStdString();
            const auto key = dir["key.pem"].getFullPathName().toStdString();
            const auto openssl = spawnProgram ({ "/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                                 "-days", "1", "-keyout", key, "-out", cert }, true);
            if (openssl < 0 || waitForChild (openssl, 60000) != 0)
                return;
            argv.insert (argv.end(), { "--tls-cert", cert, "--tls-key", key });
        }

        pid = spawnProgram (argv);
        const auto end = juce::Time::getMillisecondCounter() + 15000;
        // Waits at most 15 s for the port file; if it never appears, the empty text parses as port
        // 0 and running() is false.
        while (pid > 0 && ! dir["port"].existsAsFile() && juce::Time::getMillisecondCounter() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        port = dir["port"].loadFileAsString().getIntValue();
    }

    ~LocalHttpServer() { stop(); }

    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
            // Reset so the destructor's later stop() does nothing.
            pid = -1;
        }
    }

    bool running() const { return pid > 0 && port > 0; }
    int getPort() const { return port; }
    // The scheme does not follow the tls constructor argument; useHttpsScheme must be called for
    // an https server.
    juce::String base() const { return juce::String (tlsScheme ? "https" : "http") + "://127.0.0.1:" + juce::String (port); }
    void useHttpsScheme() { tlsScheme = true; }
    // The https server's self-signed certificate (PEM).
    std::string certificateFile() const { return dir["cert.pem"].getFullPathName().toStdString(); }

    void setRules (const juce::String& rulesJson)
    {
        // The rules are written whole to config.tmp first, so config.json never holds half-written
        // text.
        auto tmp = dir["config.tmp"];
        tmp.replaceWithText (rulesJson);
        tmp.moveFileTo (dir["config.json"]);
    }

    std::vector<Request> requests() const
    {
        std::vector<Request> result;
        juce::StringArray lines;
        lines.addLines (dir["log.jsonl"].loadFileAsString());

        for (auto& line : lines)
        {
            // The log holds one JSON object per line; blank lines are skipped.
            if (line.trim().isEmpty())
                continue;
            const auto v = juce::JSON::parse (line);
            Request r;
            r.method = v["method"].toString();
            r.path = v["path"].toString();
            r.query = v["query"].toString();
            r.headers = v["headers"];
            if (auto* items = v["query_items"].getArray())
                for (auto& item : *items)
                    r.queryItems.set (item[0].toString(), item[1].toString());
            juce::File (v["body_file"].toString()).loadFileAsData (r.body);
            if (v.hasProperty ("gunzip_len"))
                r.gunzipLen = static_cast<juce::int64> (v["gunzip_len"]);
            if (v.hasProperty ("gunzip_file"))
                juce::File (v["gunzip_file"].toString()).loadFileAsData (r.unpacked);
            // A missing member is a void var, which converts to false.
            r.gunzipAllZero = static_cast<bool> (v["gunzip_all_zero"]);
            if (auto* keys = v["json_keys"].getArray())
                for (auto& k : *keys)
                    r.jsonKeys.add (k.toString());
            r.json = v["json"];
            result.push_back (std::move (r));
        }
        return result;
    }

private:
    TempFolder dir;
    pid_t pid = -1;
    int port = 0;
    bool tlsScheme = false;
};

// A port on 127.0.0.1 where nothing listens (a server started and stopped).
inline int closedPort()
{
    // Starts a server only to learn a free port, then stops it.
    LocalHttpServer s;
    const auto p = s.getPort();
    s.stop();
    return p;
}
} // namespace svctest
