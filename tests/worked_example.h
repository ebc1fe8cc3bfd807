// The getServerInstance exchange that the tests use as their reference: a BF4 client
// ("warsaw client", message number 3) redirected to 192.168.1.20:10041 with secure 1.
#pragma once

#include <cstddef>

namespace tavrelo_test {

// 41 bytes: an integer ABCD, the CLNT string, an integer EFGH.
inline constexpr char kExampleRequest[] =
    "00 1d 00 05 00 01 00 00 00 00 00 03 86 28 e4 00 05 8e cb b4 01 0e 77 61 72 73 61 77 20 63 "
    "6c 69 65 6e 74 00 96 69 e8 00 01";
// 66 bytes: ADDR { VALU { HOST, IP, PORT } }, SECU, XDNS.
inline constexpr char kExampleReply[] =
    "00 36 00 05 00 01 00 00 10 00 00 03 86 49 32 06 00 da 1b 35 03 a2 fc f4 01 0d 31 39 32 2e "
    "31 36 38 2e 31 2e 32 30 00 a7 00 00 00 94 84 c0 8a 18 c2 fc b4 00 b9 9c 01 00 ce 58 f5 00 "
    "01 e2 4b b3 00 00";
inline constexpr size_t kExampleReplySize = 66;

}  // namespace tavrelo_test
