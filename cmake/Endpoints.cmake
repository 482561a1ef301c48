# Built-in endpoint defaults. The program ships with none: whoever builds a release for a service
# they run sets these at configure time (-DTOVALY_DEFAULT_API_BASE_URL=https://...). The
# TOVALY_* environment variables of the same names without DEFAULT_ override them at run time.
set(tovaly_endpoint_defaults
    API_BASE_URL FIREBASE_PROJECT_ID GOOGLE_OAUTH_CLIENT_ID WEBSITE_URL PRIVACY_URL TOS_URL)
set(TOVALY_DEFAULT_API_BASE_URL "" CACHE STRING
    "Default of TOVALY_API_BASE_URL: the application's own HTTP service (empty: none)")
set(TOVALY_DEFAULT_FIREBASE_PROJECT_ID "" CACHE STRING
    "Default of TOVALY_FIREBASE_PROJECT_ID (empty: none)")
set(TOVALY_DEFAULT_GOOGLE_OAUTH_CLIENT_ID "" CACHE STRING
    "Default of TOVALY_GOOGLE_OAUTH_CLIENT_ID (empty: none)")
set(TOVALY_DEFAULT_WEBSITE_URL "" CACHE STRING "Default of TOVALY_WEBSITE_URL (empty: none)")
set(TOVALY_DEFAULT_PRIVACY_URL "" CACHE STRING "Default of TOVALY_PRIVACY_URL (empty: none)")
set(TOVALY_DEFAULT_TOS_URL "" CACHE STRING "Default of TOVALY_TOS_URL (empty: none)")

# The public half of the key that signs update offers (Ed25519, 32 bytes in standard Base64).
# Empty: offers are taken without a signature. Set it for every release build; see docs/endpoints.md.
set(TOVALY_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key (Base64, 32 bytes) that update offers must be signed with (empty: none)")
if(NOT TOVALY_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT TOVALY_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]{43}=$")
    message(FATAL_ERROR "TOVALY_UPDATE_PUBLIC_KEY must be the Base64 text of a 32-byte Ed25519 public key")
endif()

foreach(name IN LISTS tovaly_endpoint_defaults)
    if(TOVALY_DEFAULT_${name} MATCHES "[\"\\\\\n]")
        message(FATAL_ERROR "TOVALY_DEFAULT_${name} must not contain quotes, backslashes or line breaks")
    endif()
endforeach()

# One small generated source holds the values, so changing one recompiles only that file.
configure_file(${PROJECT_SOURCE_DIR}/src/cloud/EndpointDefaults.cpp.in
    ${PROJECT_BINARY_DIR}/generated/EndpointDefaults.cpp @ONLY)
target_sources(tovaly_core PRIVATE ${PROJECT_BINARY_DIR}/generated/EndpointDefaults.cpp)
