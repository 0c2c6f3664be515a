// The operations' documents and the decoding of their answers.

#include "services/cubbo/operations.h"

#include <gtest/gtest.h>

#include "services/cubbo/documents.h"

namespace services::cubbo {
namespace {

using nlohmann::json;

// Checks the generated documents against pinned sizes and shapes. The lengths are exact byte
// counts, so even a whitespace change in a document, or in a fragment printed in it, means
// updating the number of each document it touches.
TEST(Documents, LengthsAndShape) {
    struct Case {
        const char* name;
        const std::string& document;
        std::size_t length;
        std::vector<const char*> fragments;  // in the order they must appear
    };
    // The required order differs by family: asset documents print AssetFile before Job, while job
    // documents print Job first. The trailing " on" keeps "fragment Asset on" from matching
    // "fragment AssetFile on".
    const std::vector<const char*> assetFragments = {"fragment Asset on", "fragment Revision on",
                                                     "fragment AssetFile on", "fragment Job on"};
    const std::vector<const char*> jobFragments = {"fragment Job on", "fragment AssetFile on"};
    const std::vector<const char*> revisionFragments = {"fragment Revision on",
                                                        "fragment AssetFile on", "fragment Job on"};
    std::vector<Case> cases = {
        {"createAsset", documents::createAsset, 523, assetFragments},
        {"updateAsset", documents::updateAsset, 550, assetFragments},
        {"fetchAsset", documents::fetchAsset, 515, assetFragments},
        {"fetchAssetByTitle", documents::fetchAssetByTitle, 518, assetFragments},
        {"listAssets", documents::listAssets, 462, assetFragments},
        {"searchAssets", documents::searchAssets, 499, assetFragments},
        {"fetchRevision", documents::fetchRevision, 464, revisionFragments},
        {"createJob", documents::createJob, 290, jobFragments},
        {"fetchJob", documents::fetchJob, 249, jobFragments},
        {"resetJob", documents::resetJob, 226, jobFragments},
        {"markJobAsSuccess", documents::markJobAsSuccess, 288, jobFragments},
        {"markJobAsFailed", documents::markJobAsFailed, 285, jobFragments},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.document.size(), c.length);
        EXPECT_EQ(c.document.front(), '\n');
        EXPECT_EQ(c.document.back(), '\n');
        // The spaces on both sides make this a whole-word match: " fetchAsset " is not found
        // inside " fetchAssetByTitle ".
        EXPECT_NE(c.document.find(std::string(" ") + c.name + " "), std::string::npos);
        EXPECT_EQ(c.document.find("    "), std::string::npos) << "indented by tabs only";
        std::size_t at = 0;
        for (const char* fragment : c.fragments) {
            // Each search starts where the previous fragment was found, so a fragment that appears
            // only earlier in the text counts as missing. Starting at the match itself rather than
            // past it is enough, because the fragment names in a list all differ.
            std::size_t found = c.document.find(fragment, at);
            // Fatal, since a failed search would otherwise carry npos into the next one as its
            // start. It ends the whole test, so later cases are not reached.
            ASSERT_NE(found, std::string::npos) << fragment;
            at = found;
        }
    }
}

// These two documents follow another layout than the table above: they start directly with
// "mutation ", without a leading newline, and mix tabs with spaces in their indentation.
TEST(Documents, HandWrittenUploads) {
    EXPECT_EQ(documents::jobAddFiles.size(), 224u);
    EXPECT_EQ(documents::assetAddRevision.size(), 327u);
    for (const std::string* d : {&documents::jobAddFiles, &documents::assetAddRevision}) {
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a prefix test.
        EXPECT_EQ(d->rfind("mutation ", 0), 0u);
        // The last five characters are a newline, a tab, two spaces and the closing brace, so no
        // newline follows the brace.
        EXPECT_EQ(d->substr(d->size() - 5), "\n\t  }");
    }
    // The space after "id", and the two spaces after the tabs below, are part of the pinned text;
    // an editor that trims or reindents whitespace breaks these checks.
    EXPECT_NE(documents::jobAddFiles.find("\n\t\t\tid \n"), std::string::npos);
    EXPECT_NE(documents::assetAddRevision.find("\n\t\t  dependencies {\n"), std::string::npos);
}

// Walks one answer through nested records: an asset holds a revision, whose dependencies are
// assets that may hold revisions again. A null "latest" decodes to an absent value, the unknown
// key in the second asset is ignored, and a null list element still takes up its place.
TEST(Decoding, AssetRecordsAndAbsentNestedRecords) {
    json data = json::parse(R"({"assets":[
      {"id":"a1","title":"Tree","category":"props","tags":["green",null],"latest":{
         "id":"r1",
         "files":[{"id":"f1","filename":"t.obj","path":"mesh/t.obj","sha256":"ab","contentType":"model/obj","url":"http://x/f1"}],
         "dependencies":[{"id":"a2","title":"Bark","latest":null},{"id":"a3","title":"Leaf","latest":{"id":"r3"}}],
         "jobs":[{"id":"j1","name":"bake","status":"DONE","files":[],"output":"ok"}],
         "artifacts":[{"id":"f9","path":"out/t.png"}]}},
      {"id":"a4","title":"Empty","latest":null,"unknown":1},
      null]})");
    listAssetsResponse response;
    auto r = Decode(data, response);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(response.GetAssets().size(), 3u);

    const Asset& tree = response.GetAssets()[0];
    EXPECT_EQ(tree.GetCategory(), "props");
    // A null tag becomes an empty string instead of being dropped, so positions in the list match
    // the answer.
    EXPECT_EQ(tree.GetTags(), (std::vector<std::string>{"green", ""}));
    ASSERT_TRUE(tree.GetLatest());
    const Revision& latest = *tree.GetLatest();
    EXPECT_EQ(latest.GetFiles().at(0).GetUrl(), "http://x/f1");
    EXPECT_EQ(latest.GetFiles().at(0).GetSha256(), "ab");
    // Fatal because the lines below index the list without a bounds check.
    ASSERT_EQ(latest.GetDependencies().size(), 2u);
    EXPECT_FALSE(latest.GetDependencies()[0].GetLatest().has_value());
    EXPECT_EQ(latest.GetDependencies()[1].GetLatest()->GetId(), "r3");
    EXPECT_EQ(latest.GetJobs().at(0).GetOutput(), "ok");
    EXPECT_EQ(latest.GetArtifacts().at(0).GetPath(), "out/t.png");

    EXPECT_FALSE(response.GetAssets()[1].GetLatest().has_value());
    EXPECT_EQ(response.GetAssets()[2].GetId(), "");  // null element: an empty Asset
}

// Unlike the listAssets answer, where a null element becomes an empty Asset, a null here stays an
// absent optional, so a caller has to test each element before using it.
TEST(Decoding, SearchKeepsNullElementsAbsent) {
    searchAssetsResponse response;
    ASSERT_TRUE(Decode(json::parse(R"({"assets":[null,{"id":"a1"}]})"), response));
    ASSERT_EQ(response.GetAssets().size(), 2u);
    EXPECT_FALSE(response.GetAssets()[0].has_value());
    EXPECT_EQ(response.GetAssets()[1]->GetId(), "a1");
}

// The "__typename" value selects which alternative of the node variant is filled; the remaining
// fields are then decoded into that alternative.
TEST(Decoding, NodeVariantsByTypename) {
    {
        fetchAssetResponse response;
        ASSERT_TRUE(Decode(json::parse(R"({"node":{"__typename":"Asset","id":"a1","title":"T"}})"),
                           response));
        ASSERT_TRUE(response.GetNode());
        // The inner dereference reaches the variant inside the optional, and get_if yields null
        // when another alternative is held.
        auto* asset = std::get_if<fetchAssetNodeAsset>(&*response.GetNode());
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->GetTitle(), "T");
        EXPECT_EQ(GetTypename(*response.GetNode()), "Asset");
    }
    {
        fetchJobResponse response;
        ASSERT_TRUE(Decode(json::parse(R"({"node":{"__typename":"File","id":"f1"}})"), response));
        ASSERT_TRUE(std::holds_alternative<fetchJobNodeFile>(*response.GetNode()));
    }
    {
        // An asset answered to fetchRevision is a variant of its own, not an error.
        fetchRevisionResponse response;
        ASSERT_TRUE(Decode(json::parse(R"({"node":{"__typename":"Asset","id":"a1"}})"), response));
        ASSERT_TRUE(std::holds_alternative<fetchRevisionNodeAsset>(*response.GetNode()));
    }
    // An explicit null and a missing key both decode successfully to no node, so "not found" has
    // to be read from the absent value and not from an error.
    for (const char* data : {R"({"node":null})", R"({})"}) {
        fetchAssetResponse response;
        ASSERT_TRUE(Decode(json::parse(data), response));
        EXPECT_FALSE(response.GetNode().has_value()) << data;
    }
}

// Each failure carries two messages: the outer one names the response field, the inner one the
// cause.
TEST(Decoding, NodeFailuresAreWrapped) {
    struct Case {
        std::string data;
        std::function<cornice::Result<void>(const json&)> decode;
        std::string text;
        std::string inner;
        std::string_view tag;
    };
    // Each response is a type of its own, so these lambdas give the decoders one signature for the
    // table. The decoded value is dropped; only the result matters here.
    auto asset = [](const json& d) {
        fetchAssetResponse r;
        return Decode(d, r);
    };
    auto job = [](const json& d) {
        fetchJobResponse r;
        return Decode(d, r);
    };
    auto revision = [](const json& d) {
        fetchRevisionResponse r;
        return Decode(d, r);
    };
    // An empty type name counts as missing, and names are matched with case: "asset" is rejected
    // although "Asset" is a known variant.
    std::vector<Case> cases = {
        {R"({"node":{"id":"a1"}})", asset,
         "unable to unmarshal fetchAssetResponse.Node: response was missing Node.__typename",
         "response was missing Node.__typename", kMissingTypenameTag},
        {R"({"node":{"__typename":""}})", job,
         "unable to unmarshal fetchJobResponse.Node: response was missing Node.__typename",
         "response was missing Node.__typename", kMissingTypenameTag},
        {R"({"node":{"__typename":"asset"}})", asset,
         "unable to unmarshal fetchAssetResponse.Node: unexpected concrete type for "
         "fetchAssetNode: \"asset\"",
         "unexpected concrete type for fetchAssetNode: \"asset\"", kUnexpectedTypeTag},
        {R"({"node":{"__typename":"Shelf"}})", revision,
         "unable to unmarshal fetchRevisionResponse.Node: unexpected concrete type for "
         "fetchRevisionNode: \"Shelf\"",
         "unexpected concrete type for fetchRevisionNode: \"Shelf\"", kUnexpectedTypeTag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto r = c.decode(json::parse(c.data));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.text);
        ASSERT_NE(r.error().wrapped(), nullptr);
        EXPECT_EQ(r.error().wrapped()->message(), c.inner);
        // The tag is asked of the outer error, so callers can classify a failure without
        // unwrapping it first.
        EXPECT_TRUE(r.error().Is(c.tag));
    }
    // A field of the wrong kind inside the chosen variant is wrapped the same way.
    fetchAssetResponse response;
    auto r = Decode(json::parse(R"({"node":{"__typename":"Asset","id":5}})"), response);
    ASSERT_FALSE(r);
    // Only the prefix is compared, which leaves the wording of the inner decoding error open.
    EXPECT_EQ(r.error().message().rfind("unable to unmarshal fetchAssetResponse.Node: ", 0), 0u);
}

// Comparing the dumped text makes key order count: "files" comes before "dependencies", which is
// not alphabetical. The extra parentheses around some arguments stop the macro from splitting them
// at the commas inside braces.
TEST(Variables, KeysInOrderAndListsNeverNull) {
    // An unset search is sent as an explicit null, whereas the empty message below stays an empty
    // string.
    EXPECT_EQ(searchAssetsInput{}.ToJSON().dump(), R"({"search":null})");
    EXPECT_EQ((markJobAsSuccessInput{"j", ""}.ToJSON().dump()), R"({"id":"j","message":""})");
    EXPECT_EQ(fetchRevisionInput{"r"}.ToJSON().dump(), R"({"revision_id":"r"})");
    // An empty list is written as [] and not as null or a left-out key.
    EXPECT_EQ((jobAddFilesInput{"j", {}}.ToJSON().dump()), R"({"id":"j","files":[]})");
    EXPECT_EQ(
        (assetAddRevisionInput{"a", "m", {FileRef{"", "x/y"}}, {AssetRef{"d"}}}.ToJSON().dump()),
        R"({"id":"a","message":"m","files":[{"file":"","path":"x/y"}],"dependencies":[{"id":"d"}]})");
}

}  // namespace
}  // namespace services::cubbo
