#pragma once
// libcurl's process-wide initialisation, done once by whichever request comes
// first. Any thread.

namespace tesk_net::detail {

// False when libcurl could not be initialised; every request then fails.
bool curl_ready();

}  // namespace tesk_net::detail
