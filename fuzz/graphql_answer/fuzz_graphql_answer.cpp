// Fuzzes the decoding of GraphQL answers: the envelope ("data", "errors", "extensions"), the
// error list and its text, and the "data" records of the operations, node answers told apart
// by "__typename" among them. The first input byte picks the operation; the rest is the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/cubbo/graphql_client.h"
#include "services/cubbo/operations.h"

namespace {

template <typename Record>
void DecodeAs(std::string_view body) {
    Record record;
    services::cubbo::GraphQLResponse response;
    response.Data = [&record](const nlohmann::json& data) {
        return services::cubbo::Decode(data, record);
    };
    auto r = services::cubbo::DecodeResponse(body, response);
    if (!response.Errors.empty()) (void)services::cubbo::ErrorListError(response.Errors).message();
    if (!r) (void)r.error().message();
    if constexpr (requires { record.Node; }) {
        if (record.Node) (void)services::cubbo::GetTypename(*record.Node);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    using namespace services::cubbo;
    switch (data[0] % 8) {
        case 0:
            DecodeAs<fetchAssetResponse>(body);
            break;
        case 1:
            DecodeAs<fetchAssetByTitleResponse>(body);
            break;
        case 2:
            DecodeAs<fetchRevisionResponse>(body);
            break;
        case 3:
            DecodeAs<fetchJobResponse>(body);
            break;
        case 4:
            DecodeAs<listAssetsResponse>(body);
            break;
        case 5:
            DecodeAs<searchAssetsResponse>(body);
            break;
        case 6:
            DecodeAs<assetAddRevisionResponse>(body);
            break;
        default:
            DecodeAs<createAssetResponse>(body);
            break;
    }
    return 0;
}
