/*
 * Builds the texts of the GraphQL operations once, while static objects are initialised. Most are
 * composed: an operation passes through one of three helpers, which append the fragments it
 * reaches, directly or through another fragment; the two uploads spell their fields out. The
 * fragment constants must stay above the operations, because initialisation runs from top to
 * bottom within a file. Static initialisers in other files cannot count on these strings being
 * ready.
 */
#include "services/cubbo/documents.h"

namespace services::cubbo::documents {

namespace {

// Spreads Revision, which in turn spreads AssetFile and Job, so a document using this fragment
// must define all four.
const std::string kAssetFragment =
    "fragment Asset on Asset {\n"
    "\tid\n"
    "\ttitle\n"
    "\tcategory\n"
    "\ttags\n"
    "\tlatest {\n"
    "\t\t... Revision\n"
    "\t}\n"
    "}\n";

// Dependencies list their fields by hand: spreading Asset here would close a cycle through its
// latest revision, and GraphQL forbids fragment cycles.
const std::string kRevisionFragment =
    "fragment Revision on AssetRevision {\n"
    "\tid\n"
    "\tfiles {\n"
    "\t\t... AssetFile\n"
    "\t}\n"
    "\tdependencies {\n"
    "\t\tid\n"
    "\t\ttitle\n"
    "\t\tlatest {\n"
    "\t\t\tid\n"
    "\t\t}\n"
    "\t}\n"
    "\tjobs {\n"
    "\t\t... Job\n"
    "\t}\n"
    "\tartifacts {\n"
    "\t\t... AssetFile\n"
    "\t}\n"
    "}\n";

const std::string kAssetFileFragment =
    "fragment AssetFile on File {\n"
    "\tid\n"
    "\tfilename\n"
    "\tpath\n"
    "\tsha256\n"
    "\tcontentType\n"
    "\turl\n"
    "}\n";

const std::string kJobFragment =
    "fragment Job on Job {\n"
    "\tid\n"
    "\tname\n"
    "\tstatus\n"
    "\tfiles {\n"
    "\t\t... AssetFile\n"
    "\t}\n"
    "\toutput\n"
    "}\n";

// Operations returning assets, jobs or a revision carry these fragments, in this order.
std::string withAssetFragments(const std::string& operation) {
    // Each part ends in a line feed, so plain concatenation keeps them apart.
    return "\n" + operation + kAssetFragment + kRevisionFragment + kAssetFileFragment +
           kJobFragment;
}
// Leaves out Asset and Revision, because GraphQL rejects a document that defines a fragment it
// never uses.
std::string withJobFragments(const std::string& operation) {
    return "\n" + operation + kJobFragment + kAssetFileFragment;
}
std::string withRevisionFragments(const std::string& operation) {
    return "\n" + operation + kRevisionFragment + kAssetFileFragment + kJobFragment;
}

}  // namespace

// The request's variables must use the names declared here as keys, in this case asset_name.
const std::string createAsset = withAssetFragments(
    "mutation createAsset ($asset_name: String!) {\n"
    "\tassetCreate(fields: {title:$asset_name}) {\n"
    "\t\t... Asset\n"
    "\t}\n"
    "}\n");

const std::string updateAsset = withAssetFragments(
    "mutation updateAsset ($asset_id: ID!, $new_name: String!) {\n"
    "\tassetUpdate(id: $asset_id, fields: {title:$new_name}) {\n"
    "\t\t... Asset\n"
    "\t}\n"
    "}\n");

// The fields sit behind a type condition because node looks up ids of several types: the id of a
// revision or job brings back __typename alone.
const std::string fetchAsset = withAssetFragments(
    "query fetchAsset ($id: ID!) {\n"
    "\tnode(id: $id) {\n"
    "\t\t__typename\n"
    "\t\t... on Asset {\n"
    "\t\t\t... Asset\n"
    "\t\t}\n"
    "\t}\n"
    "}\n");

const std::string fetchAssetByTitle = withAssetFragments(
    "query fetchAssetByTitle ($asset_name: String!) {\n"
    "\tassetByTitle(title: $asset_name) {\n"
    "\t\t... Asset\n"
    "\t}\n"
    "}\n");

const std::string listAssets = withAssetFragments(
    "query listAssets {\n"
    "\tassets {\n"
    "\t\t... Asset\n"
    "\t}\n"
    "}\n");

// Unlike the title in fetchAssetByTitle, search is nullable, so it may be null or left out.
const std::string searchAssets = withAssetFragments(
    "query searchAssets ($search: String) {\n"
    "\tassets(search: $search) {\n"
    "\t\t... Asset\n"
    "\t}\n"
    "}\n");

const std::string fetchRevision = withRevisionFragments(
    "query fetchRevision ($revision_id: ID!) {\n"
    "\tnode(id: $revision_id) {\n"
    "\t\t__typename\n"
    "\t\t... on AssetRevision {\n"
    "\t\t\t... Revision\n"
    "\t\t}\n"
    "\t}\n"
    "}\n");

const std::string createJob = withJobFragments(
    "mutation createJob ($name: String!, $revisionId: ID!) {\n"
    "\tjobCreate(fields: {assetRevisionId:$revisionId,name:$name}) {\n"
    "\t\t... Job\n"
    "\t}\n"
    "}\n");

const std::string fetchJob = withJobFragments(
    "query fetchJob ($id: ID!) {\n"
    "\tnode(id: $id) {\n"
    "\t\t__typename\n"
    "\t\t... on Job {\n"
    "\t\t\t... Job\n"
    "\t\t}\n"
    "\t}\n"
    "}\n");

const std::string resetJob = withJobFragments(
    "mutation resetJob ($id: ID!) {\n"
    "\tjobReset(jobId: $id) {\n"
    "\t\t... Job\n"
    "\t}\n"
    "}\n");

// Declares the same variables as markJobAsFailed, so one variables object fits either outcome;
// message may be null.
const std::string markJobAsSuccess = withJobFragments(
    "mutation markJobAsSuccess ($id: ID!, $message: String) {\n"
    "\tjobMarkAsFinished(jobId: $id, fields: {output:$message}) {\n"
    "\t\t... Job\n"
    "\t}\n"
    "}\n");

const std::string markJobAsFailed = withJobFragments(
    "mutation markJobAsFailed ($id: ID!, $message: String) {\n"
    "\tjobMarkAsFailed(jobId: $id, fields: {output:$message}) {\n"
    "\t\t... Job\n"
    "\t}\n"
    "}\n");

// The upload documents: no leading line feed, no final one, and their own indentation
// (tabs, in places followed by two spaces, one space after the first id of jobAddFiles).
const std::string jobAddFiles =
    "mutation jobAddFiles($id:ID!,$files:[FileRef!]!) {\n"
    "\t\tjobAddFiles(jobId: $id, fields:{files:$files}) {\n"
    "\t\t\tid \n"
    "\t\t\tname\n"
    "\t\t\tstatus\n"
    "\t\t\tfiles{\n"
    "\t\t\t\tid\n"
    "\t\t\t\tfilename\n"
    "\t\t\t\tpath\n"
    "\t\t\t\tsha256\n"
    "\t\t\t\tcontentType\n"
    "\t\t\t\turl\n"
    "\t\t\t}\n"
    "\t\t\toutput\n"
    "\t\t}\n"
    "\t  }";

// Selects less than the Revision fragment: no jobs, no artifacts and no latest of a dependency, so
// this answer cannot fill them. Both lists are non-null: without dependencies an empty list must
// be sent, not null.
const std::string assetAddRevision =
    "mutation "
    "assetAddRevision($id:ID!,$message:String!,$files:[FileRef!]!,$dependencies:[AssetRef!]!) {\n"
    "\t\tassetAddRevision(id: $id, "
    "fields:{message:$message,files:$files,dependencies:$dependencies}) {\n"
    "\t\t  id\n"
    "\t\t  files{\n"
    "\t\t\tid\n"
    "\t\t\tfilename\n"
    "\t\t\tpath\n"
    "\t\t\tsha256\n"
    "\t\t\tcontentType\n"
    "\t\t\turl\n"
    "\t\t  }\n"
    "\t\t  dependencies {\n"
    "\t\t\tid\n"
    "\t\t\ttitle\n"
    "\t\t  }\n"
    "\t\t}\n"
    "\t  }";

}  // namespace services::cubbo::documents
