/*
 * Pairs libcurl's global init with cleanup, skipping cleanup when init failed.
 */
#include "bounces/curlglobal.h"

#include <curl/curl.h>

CurlGlobal::CurlGlobal()
    : m_ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
{
}

CurlGlobal::~CurlGlobal()
{
    if (m_ok)
        curl_global_cleanup();
}
