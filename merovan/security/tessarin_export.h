#pragma once

// The functions the service configuration library exports, with the
// system's export mark; their types are the loader's (tessarin_api.h).
#include <type_traits>

#include "merovan/security/tessarin_api.h"
#include "merovan/utils/platform/symbol_export.h"

#define TESSARIN_API extern "C" MEROVAN_SYMBOL_EXPORT

TESSARIN_API const char* tessarin_version();
TESSARIN_API int tessarin_init();
TESSARIN_API char* tessarin_get_oauth_clients();
TESSARIN_API char* tessarin_get_taxes_api_config(int use_production);
TESSARIN_API char* tessarin_fetch_latest_release_info(const char* application_name, int use_production);
TESSARIN_API void tessarin_free(char* text);

// What the loader resolves must be what the library defines.
static_assert(std::is_same_v<decltype(&tessarin_init), tessarin_init_fn>);
static_assert(std::is_same_v<decltype(&tessarin_get_oauth_clients), tessarin_get_oauth_clients_fn>);
static_assert(std::is_same_v<decltype(&tessarin_get_taxes_api_config), tessarin_get_taxes_api_config_fn>);
static_assert(std::is_same_v<decltype(&tessarin_fetch_latest_release_info), tessarin_fetch_latest_release_info_fn>);
static_assert(std::is_same_v<decltype(&tessarin_free), tessarin_free_fn>);
