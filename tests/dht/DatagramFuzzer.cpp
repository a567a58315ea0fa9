// libFuzzer target: one datagram through the node's decoder and readers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DHTMessages.h"

namespace lt = libtorrent;
using namespace TrelvanixDHT;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lt::error_code ec;
    lt::bdecode_node msg = DecodeDatagram(bytes, ec);
    if (msg.type() != lt::bdecode_node::dict_t) return 0;
    DWORD tid;
    ReadTransaction(msg.dict_find("t"), tid);
    ClientNameFromVersion(std::string(msg.dict_find_string_value("v")), "TX21");
    std::string error;
    std::vector<SDHTNode> nodes;
    std::vector<sockaddr_in> peers;
    NodeId id;
    for (const char* part : {"a", "r"}) {
        lt::bdecode_node d = msg.dict_find_dict(part);
        for (const char* key : {"id", "target", "info_hash"})
            ReadNodeId(d, key, id);
        if (!d) continue;
        DecodeNodes(std::string(d.dict_find_string_value("nodes")), nodes, error);
        DecodeNodes(std::string(d.dict_find_string_value("nodes2")), nodes, error);
        DecodeValues(d.dict_find("values"), peers, error);
    }
    lt::entry answer = MakeErrorReply(msg.dict_find("t"), "x");
    EncodeMessage(answer, "TX21");
    return 0;
}
