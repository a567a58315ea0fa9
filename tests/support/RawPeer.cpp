/*
 * Builds a scenario for the Python raw peer, writes it as JSON and reads back what the peer
 * prints. RawScenario's setters either set whole-connection options or append steps, and each
 * returns the scenario so calls chain. Json turns both into one object that also holds the target,
 * bind address and info hash. StartRawPeer writes that object to a numbered file and starts
 * python3 on it; FinishRawPeer collects the child's output and parses its lines into a RawResult.
 * Hex and Unhex carry bytes through as lowercase hex.
 */
#include "tests/support/RawPeer.h"

#include <atomic>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace TestSupport {

std::string NextLoopbackAddress() {
    static std::atomic<unsigned> next{0};
    return "127.0.9." + std::to_string(1 + next++ % 250);
}

RawScenario& RawScenario::Handshake(const std::string& mJson) {
    m_m = mJson;
    return *this;
}

RawScenario& RawScenario::HandshakeOnInput() {
    m_handshakeOnInput = true;
    return *this;
}

RawScenario& RawScenario::ListenPort(long port) {
    m_listenPort = port;
    return *this;
}

RawScenario& RawScenario::NoExtensionBit() {
    m_extBit = false;
    return *this;
}

RawScenario& RawScenario::V2Bit() {
    m_v2Bit = true;
    return *this;
}

RawScenario& RawScenario::FastBit() {
    m_fastBit = true;
    return *this;
}

RawScenario& RawScenario::Send(const std::string& name, const std::string& body, long declared, int split,
                               double pause) {
    Step s;
    s.kind = "send";
    s.name = name;
    s.body = body;
    s.declared = declared;
    s.split = split;
    s.pause = pause;
    m_steps.push_back(std::move(s));
    return *this;
}

RawScenario& RawScenario::SendRepeated(const std::string& name, const std::string& body, int times) {
    // Send appends a step with the defaults, so back() is that new step and only its repeat count
    // changes.
    Send(name, body);
    m_steps.back().repeat = times;
    return *this;
}

RawScenario& RawScenario::SendRaw(const std::string& bytes, int times, double forSeconds, double pause) {
    Step s;
    s.kind = "raw";
    s.body = bytes;
    s.repeat = times;
    s.seconds = forSeconds;
    s.pause = pause;
    m_steps.push_back(std::move(s));
    return *this;
}

RawScenario& RawScenario::InWritesOf(int bytes, double pause) {
    // This applies to the last step of any kind and also overwrites the pause that step was given;
    // with no steps yet it does nothing.
    if (!m_steps.empty()) {
        m_steps.back().chunk = bytes;
        m_steps.back().pause = pause;
    }
    return *this;
}

RawScenario& RawScenario::Unread() {
    m_unread = true;
    return *this;
}

RawScenario& RawScenario::ReadAt(int bytesPerSecond) {
    m_readRate = bytesPerSecond;
    return *this;
}

RawScenario& RawScenario::Hold() {
    m_hold = true;
    return *this;
}

RawScenario& RawScenario::SecondHandshake(const std::string& mJson) {
    Step s;
    s.kind = "handshake";
    s.json = mJson;
    m_steps.push_back(std::move(s));
    return *this;
}

RawScenario& RawScenario::Sleep(double seconds) {
    Step s;
    s.kind = "sleep";
    s.seconds = seconds;
    m_steps.push_back(std::move(s));
    return *this;
}

RawScenario& RawScenario::Await(const std::string& name, int count) {
    Step s;
    s.kind = "await";
    s.name = name;
    s.repeat = count;
    m_steps.push_back(std::move(s));
    return *this;
}

RawScenario& RawScenario::Wait(double seconds) {
    m_wait = seconds;
    return *this;
}

RawScenario& RawScenario::UntilExtension(const std::string& name) {
    m_until = name;
    return *this;
}

std::string RawScenario::Json(const lt::tcp::endpoint& to, const std::string& bind,
                              const std::string& hashHex, const std::string& folder) const {
    // One counter serves every scenario in the process, so two body files written into the same
    // folder never get the same name.
    static std::atomic<int> files{0};
    std::ostringstream j;
    j << "{\"host\": \"" << to.address().to_string() << "\", \"port\": " << to.port() << ", \"bind\": \""
      << bind << "\", \"info_hash\": \"" << hashHex << "\", \"ext_bit\": " << (m_extBit ? "true" : "false")
      << ", \"wait\": " << m_wait;
    // The "m" text and a second handshake's text are inserted as they are, so they must already be
    // valid JSON.
    if (m_m) j << ", \"m\": " << *m_m;
    if (m_listenPort) j << ", \"listen_port\": " << *m_listenPort;
    if (!m_until.empty()) j << ", \"until_ext\": \"" << m_until << "\"";
    if (m_unread) j << ", \"unread\": true";
    if (m_readRate > 0) j << ", \"read_rate\": " << m_readRate;
    if (m_v2Bit) j << ", \"v2_bit\": true";
    if (m_fastBit) j << ", \"fast_bit\": true";
    if (m_handshakeOnInput) j << ", \"m_on_input\": true";
    if (m_hold) j << ", \"hold\": true";
    j << ", \"steps\": [";
    bool first = true;
    for (const auto& s : m_steps) {
        if (!first) j << ", ";
        first = false;
        if (s.kind == "sleep") {
            j << "{\"sleep\": " << s.seconds << "}";
        } else if (s.kind == "handshake") {
            j << "{\"handshake\": " << s.json << "}";
        } else if (s.kind == "await") {
            j << "{\"await\": \"" << s.name << "\", \"count\": " << s.repeat << "}";
        } else if (s.kind == "raw") {
            j << "{\"raw_hex\": \"" << Hex(s.body) << "\", \"repeat\": " << s.repeat
              << ", \"for\": " << s.seconds << ", \"pause\": " << s.pause;
            if (s.chunk > 0) j << ", \"chunk\": " << s.chunk;
            j << "}";
        } else {
            // A name made only of digits goes out as a JSON number: "20" gives {"send": 20, ...},
            // while "ut_pex" gives {"send": "ut_pex", ...}.
            const bool numeric =
                !s.name.empty() && s.name.find_first_not_of("0123456789") == std::string::npos;
            j << "{\"send\": " << (numeric ? s.name : "\"" + s.name + "\"");
            // A body over 4096 bytes goes to a file of its own rather than being doubled in size
            // as hex inside the JSON.
            if (s.body.size() > 4096) {
                const std::string file = folder + "body" + std::to_string(++files) + ".bin";
                WriteBytes(file, s.body);
                j << ", \"body_file\": \"" << file << "\"";
            } else {
                j << ", \"body_hex\": \"" << Hex(s.body) << "\"";
            }
            // Fields at their defaults are left out, and pause is written only when a split or a
            // chunk gives it a use.
            if (s.declared >= 0) j << ", \"declared\": " << s.declared;
            if (s.split > 0) j << ", \"split\": " << s.split;
            if (s.repeat > 1) j << ", \"repeat\": " << s.repeat;
            if (s.chunk > 0) j << ", \"chunk\": " << s.chunk;
            if (s.split > 0 || s.chunk > 0) j << ", \"pause\": " << s.pause;
            j << "}";
        }
    }
    j << "]}";
    return j.str();
}

std::unique_ptr<CChildProcess> StartRawPeer(const RawScenario& scenario, const lt::tcp::endpoint& to,
                                            const std::string& hashHex, const std::string& folder) {
    return StartRawPeer(scenario, to, hashHex, folder, NextLoopbackAddress());
}

std::unique_ptr<CChildProcess> StartRawPeer(const RawScenario& scenario, const lt::tcp::endpoint& to,
                                            const std::string& hashHex, const std::string& folder,
                                            const std::string& bind) {
    static std::atomic<int> files{0};
    const std::string file = folder + "scenario" + std::to_string(++files) + ".json";
    WriteBytes(file, scenario.Json(to, bind, hashHex, folder));
    // The peer receives only the scenario file's path; everything else it needs is in the JSON.
    return std::make_unique<CChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", SourceDir() + "/tests/support/peers/raw_peer.py", file});
}

RawResult FinishRawPeer(CChildProcess& child, const std::function<void()>& pump) {
    RawResult r;
    r.output = child.Finish(pump);
    std::istringstream lines(r.output);
    std::string line;
    // Each line begins with a key, and lines with unknown keys are skipped. A repeated key
    // overwrites the earlier value, except "received", which appends.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "local") {
            std::string address;
            words >> address >> r.localPort;
            r.local = {lt::make_address(address), std::uint16_t(r.localPort)};
        } else if (key == "their_m") {
            std::string kv;
            while (words >> kv) {
                const auto eq = kv.find('=');
                // "their_m ut_pex=1 ut_metadata=2" fills theirM with ut_pex→1 and ut_metadata→2; a
                // word without '=' is skipped.
                if (eq != std::string::npos) r.theirM[kv.substr(0, eq)] = std::stoi(kv.substr(eq + 1));
            }
        } else if (key == "received") {
            RawResult::Message m{};
            std::string hex;
            words >> m.id >> m.length >> hex;
            // "-" in place of hex leaves the body empty, while the id and declared length are
            // still kept.
            if (hex != "-") m.body = Unhex(hex);
            r.received.push_back(std::move(m));
        } else if (key == "closed") {
            int closed = 0;
            words >> closed;
            r.closed = closed != 0;
        }
    }
    return r;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The high nibble comes first, so byte 0xA5 becomes "a5".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    // Each byte takes two digits, and a trailing odd digit is dropped: "a5f" gives the single byte
    // 0xA5.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace TestSupport
