#include "core/titles.h"

namespace ktb {

std::string applicationTitle(std::string_view executablePath, PathSyntax syntax)
{
    const std::string_view separators = syntax == PathSyntax::windows ? "/\\:" : "/";
    const std::size_t folderEnd = executablePath.find_last_of(separators);
    std::string_view name =
        folderEnd == std::string_view::npos ? executablePath : executablePath.substr(folderEnd + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z')
            title[i] = char(title[i] - 'A' + 'a');
    }
    return title;
}

std::string errorReportText(std::string message)
{
    // A byte of a multi-byte character is above 0x7F, so above '.' as the
    // character itself is.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

} // namespace ktb
