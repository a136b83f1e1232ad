// How the document reaches its views (folder tree and file list) without knowing widgets.
// Called on the listing thread; a window implementation marshals to the GUI thread itself.
#pragma once
#include <string>
#include <vector>

struct FolderNode;

class IDocViews {
 public:
  virtual ~IDocViews() = default;
  // Rebuild the tree: the root item (the archive's file name) and every folder node, parents first.
  virtual void ShowTree(const std::string& rootText, const std::vector<FolderNode>& nodes) = 0;
  // The document's rows changed: show them.
  virtual void RefreshList() = 0;
  // Select and expand a folder node's item (-1: the root item).
  virtual void SelectTreeNode(int nodeIndex) = 0;
  // The names of the selected rows ("..": the parent row).
  virtual std::vector<std::string> SelectedRowNames() = 0;
  // Listing progress in per cent (the status-bar bar); -1 removes the bar.
  virtual void SetListingProgress(int /*percent*/) {}
  // The listing thread has finished (ok: the tree and rows are new).
  virtual void ListingFinished(bool /*ok*/) {}
};
