#include "transfer/TXS3Configuration.h"

#include <cstdlib>

namespace {

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

TXS3Configuration TXS3Configuration::current() {
    return {
        fromEnvironment("QUORVANE_STORAGE_HOST", "s3-accelerate.amazonaws.com"),
        fromEnvironment("QUORVANE_STORAGE_SCHEME", "https"),
        fromEnvironment("QUORVANE_STORAGE_BUCKET", "quorvane"),
        // Placeholders of the right form; a deployment supplies the real pair.
        fromEnvironment("QUORVANE_STORAGE_ACCESS_KEY", "AKIAIOSFODNN7EXAMPLE"),
        fromEnvironment("QUORVANE_STORAGE_SECRET_KEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
    };
}
