#pragma once

#include <string>
#include <vector>

namespace merovan {

// One attachment of a message as the clients hand it to the pipeline: its
// stored name (upper case, safe as a file name) and its bytes with the
// transfer encoding removed.
struct MailAttachment {
    std::string name;
    std::string data;
};

using AttachmentList = std::vector<MailAttachment>;

}  // namespace merovan
