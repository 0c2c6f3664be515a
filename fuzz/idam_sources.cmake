# The project code behind the token record and token requests (core HTTP client, logger,
# identity library without the interactive sign-in, the platform calls they make), compiled
# once for every fuzz target that includes this file.
if(NOT TARGET cubbo_fuzz_idam)
  add_library(cubbo_fuzz_idam OBJECT
    ${CUBBO_ROOT}/cornice/core/base64.cpp
    ${CUBBO_ROOT}/cornice/core/http_client.cpp
    ${CUBBO_ROOT}/cornice/core/json_error.cpp
    ${CUBBO_ROOT}/cornice/core/quoting.cpp
    ${CUBBO_ROOT}/cornice/core/utf8.cpp
    ${CUBBO_ROOT}/cornice/log/base_handler.cpp
    ${CUBBO_ROOT}/cornice/log/formatting.cpp
    ${CUBBO_ROOT}/cornice/log/level.cpp
    ${CUBBO_ROOT}/cornice/log/log_forwarder.cpp
    ${CUBBO_ROOT}/cornice/log/logger.cpp
    ${CUBBO_ROOT}/cornice/log/newrelic_app.cpp
    ${CUBBO_ROOT}/cornice/log/newrelic_middleware.cpp
    ${CUBBO_ROOT}/cornice/log/trace_handler.cpp
    ${CUBBO_ROOT}/cornice/log/value.cpp
    ${CUBBO_ROOT}/cornice/log/writer.cpp
    ${CUBBO_ROOT}/cornice/idam/form.cpp
    ${CUBBO_ROOT}/cornice/idam/identity.cpp
    ${CUBBO_ROOT}/cornice/idam/oauth2.cpp
    ${CUBBO_ROOT}/cornice/idam/service_token.cpp
    ${CUBBO_ROOT}/cornice/idam/time.cpp
    ${CUBBO_ROOT}/cornice/idam/token.cpp
    ${CUBBO_ROOT}/cornice/idam/token_cache.cpp
    ${CUBBO_ROOT}/cornice/idam/token_client.cpp
    ${CUBBO_ROOT}/cornice/idam/token_source.cpp
    ${CUBBO_ROOT}/cornice/platform/file.cpp
    ${CUBBO_ROOT}/cornice/platform/local_time.cpp
    ${CUBBO_ROOT}/cornice/platform/secure_random.cpp
    ${CUBBO_ROOT}/cornice/platform/standard_output.cpp
    ${CUBBO_ROOT}/cornice/platform/system_error.cpp
  )
endif()
set(CUBBO_IDAM_LIBS cubbo_fuzz_idam curl ssl crypto pthread)
