// What apt-cache policy answers about the CUPS library's packages, as the
// tests' stand-ins for apt give it.
#pragma once

namespace apt_answers {

// Debian 13: the library is libcups2t64; libcups2 stays known as the name
// the new package provides.
inline constexpr const char* DEBIAN_13_CUPS = R"(libcups2t64:
  Installed: (none)
  Candidate: 2.4.10-3
  Version table:
     2.4.10-3 500
        500 file:/srv/mirror trixie/main amd64 Packages
libcups2:
  Installed: (none)
  Candidate: (none)
  Version table:
)";

}  // namespace apt_answers
