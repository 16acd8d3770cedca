/*
 * Runs one blocking HTTP(S) GET with libcurl and turns it into a Result. Fetch sets up libcurl
 * once per process, then gives a fresh handle a Transfer that the write callback (OnBody) and the
 * progress callback (OnProgress) share for the whole transfer. OnBody appends each chunk to a
 * growing buffer and stops the transfer once the reply would pass kMaxReplySize. OnProgress
 * cancels it once the stop token is triggered. Afterwards, ErrorText picks the error text by
 * priority, or ExactCopy trims the body to the reply's exact length.
 */
#include "engine/Tracker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zelvora {

namespace {

constexpr char kUserAgent[] = "Zelvora";
constexpr long kMaxRedirects = 5;

// curl_global_init must not run twice or concurrently, so call_once runs it a single time however
// many threads call Fetch at once.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// What the callbacks of one transfer share.
struct Transfer {
    std::stop_token stop;
    TrackedArray<char> body;
    std::size_t length = 0;
    bool tooLarge = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Written as a subtraction so that length + bytes cannot overflow. length never exceeds the
    // cap, so the subtraction cannot wrap. With 10 bytes of room left, a 16-byte chunk is refused.
    if (bytes > Tracker::kMaxReplySize - transfer->length) {
        transfer->tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    std::size_t needed = transfer->length + bytes;
    if (needed > transfer->body.size()) {
        // Grows geometrically up to the cap so a large reply is not copied once per chunk.
        std::size_t grown = std::clamp(transfer->body.size() * 2, needed, Tracker::kMaxReplySize);
        transfer->body.Grow(TrackTag("char"), grown);
    }
    std::memcpy(transfer->body.data() + transfer->length, data, bytes);
    transfer->length = needed;
    return bytes;
}

// A nonzero return aborts the transfer with a callback error. libcurl calls this often even while
// idle, which is what bounds the delay after a stop.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* transfer = static_cast<const Transfer*>(user);
    return transfer->stop.stop_requested() ? 1 : 0;
}

std::string Truncated(std::string text) {
    if (text.size() > Tracker::kMaxErrorLength)
        text.resize(Tracker::kMaxErrorLength);
    return text;
}

void Configure(CURL* curl, const std::string& url, Transfer& transfer, char* errorBuffer) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    // The address comes from a .torrent file: never let it reach file:// or other schemes.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, Tracker::kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, Tracker::kTransferTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(Tracker::kMaxReplySize));
    // Signals belong to the application; worker threads must not get SIGALRM from resolves.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The empty string accepts every encoding libcurl supports, and OnBody receives the decoded
    // bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Without this the progress callback is never called and the stop token is ignored.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

std::string ErrorText(CURLcode code, const Transfer& transfer, const char* errorBuffer) {
    // Oversize is checked first because OnBody's zero return surfaces as a generic write error.
    // CURLE_FILESIZE_EXCEEDED covers a server whose announced length is already over the limit.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return "respuesta de más de 4 MB";
    }
    if (transfer.stop.stop_requested())
        return "Abortado";
    if (errorBuffer[0] != '\0')
        return Truncated(errorBuffer);
    return Truncated(curl_easy_strerror(code));
}

// A bencoded dictionary begins with 'd'; an empty body never qualifies.
bool LooksLikeDictionary(const Transfer& transfer) {
    return transfer.length > 0 && transfer.body[0] == 'd';
}

// The body buffer grows geometrically while the reply arrives; the caller gets one of exactly
// the reply's size.
TrackedArray<char> ExactCopy(Transfer& transfer) {
    // When the geometric growth happened to land on the exact length, the buffer is moved instead
    // of copied.
    if (transfer.body.size() == transfer.length)
        return std::move(transfer.body);
    TrackedArray<char> exact(TrackTag("char"), transfer.length);
    std::memcpy(exact.data(), transfer.body.data(), transfer.length);
    return exact;
}

}  // namespace

Tracker::Result Tracker::Fetch(const std::string& url, std::stop_token stop) {
    InitCurlOnce();
    Result result;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        result.error = "no se pudo iniciar la conexión";
        return result;
    }
    // The Transfer starts with an empty buffer, and OnBody grows it from the first chunk.
    Transfer transfer{std::move(stop), TrackedArray<char>(TrackTag("char"), 0), 0, false};
    // Zero-filled so that ErrorText can tell whether libcurl wrote a message.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Configure(curl.get(), url, transfer, errorBuffer);
    CURLcode code = curl_easy_perform(curl.get());
    // Read even after a failure, so the caller sees the status of whatever response arrived; it
    // stays 0 when none did.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.httpStatus);
    if (code != CURLE_OK) {
        result.error = ErrorText(code, transfer, errorBuffer);
        return result;
    }
    // A 404 whose body begins with 'd' still returns ok, so TrackerReply can read the tracker's
    // own refusal text.
    if (result.httpStatus >= 400 && !LooksLikeDictionary(transfer)) {
        result.error = "HTTP " + std::to_string(result.httpStatus);
        return result;
    }
    result.ok = true;
    result.body = ExactCopy(transfer);
    return result;
}

}  // namespace zelvora
