#pragma once

// libcurl as a user would pick it instead of our exchange: one easy handle, HTTP/1.0, a fresh
// connection for every fetch and none kept afterwards, the whole response (headers and body)
// collected into one growable buffer. Everything else is left at libcurl's defaults.
//
// The buffer grows exactly as our exchange grows its own: resize the QByteArray (which
// reallocates in place where it can), then write the piece into its free end. A sink that
// appended instead would copy the whole buffer on each growth in Qt 6.4, and a comparison
// would then measure the two buffers rather than the two exchanges.
//
// `readSize` above 0 holds libcurl to reads of that many bytes (CURLOPT_BUFFERSIZE), so a
// throughput comparison can give both clients the 4096-byte reads our exchange is held to.

#include <QByteArray>

#include <curl/curl.h>

#include <cstring>
#include <stdexcept>
#include <string>

class CurlFetch
{
public:
    explicit CurlFetch(quint16 port, const char* target = "/screen.jpg", long readSize = 0)
    {
        static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        if (!ready || !(m_curl = curl_easy_init()))
            throw std::runtime_error("libcurl does not start");
        m_url = "http://127.0.0.1:" + std::to_string(port) + target;
        curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_PROXY, ""); // no proxy from the environment
        curl_easy_setopt(m_curl, CURLOPT_HEADER, 1L); // headers into the buffer too
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlFetch::store);
        if (readSize > 0)
            curl_easy_setopt(m_curl, CURLOPT_BUFFERSIZE, readSize);
    }
    ~CurlFetch() { curl_easy_cleanup(m_curl); }
    CurlFetch(const CurlFetch&) = delete;
    CurlFetch& operator=(const CurlFetch&) = delete;

    // One fetch on a new connection; returns every byte of the response.
    QByteArray fetch()
    {
        QByteArray response;
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &response);
        const CURLcode code = curl_easy_perform(m_curl);
        if (code != CURLE_OK)
            throw std::runtime_error(std::string("libcurl: ") + curl_easy_strerror(code));
        return response;
    }

private:
    static size_t store(char* data, size_t size, size_t count, void* user)
    {
        auto* response = static_cast<QByteArray*>(user);
        const size_t bytes = size * count;
        const qsizetype used = response->size();
        response->resize(used + static_cast<qsizetype>(bytes));
        std::memcpy(response->data() + used, data, bytes);
        return bytes;
    }

    CURL* m_curl = nullptr;
    std::string m_url;
};
