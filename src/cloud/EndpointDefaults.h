#pragma once

// Endpoint defaults set when the program was configured (CMake cache options
// TOVALY_DEFAULT_*); empty unless whoever built it chose a service. Read through AuthConfig only.
namespace EndpointDefaults {

extern const char apiBaseUrl[];
extern const char firebaseProjectId[];
extern const char googleClientId[];
extern const char websiteUrl[];
extern const char privacyUrl[];
extern const char termsUrl[];
// Not an endpoint, but chosen the same way: the key update offers are signed with
// (TOVALY_UPDATE_PUBLIC_KEY), read through UpdateSignature only.
extern const char updatePublicKey[];

} // namespace EndpointDefaults
