#include "DataSources.h"

namespace kelvane {

DataSources selectDataSources(const std::optional<std::string>&) {
    return {std::make_shared<NoSMCService>(), nullptr, "none"};
}

}  // namespace kelvane
