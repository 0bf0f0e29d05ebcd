// The pages of a venue's whole state as a stream pushes them (OKX's positions snapshot, paged by "curPage" and
// "lastPage"), and whether they make the whole: only every page from the first to the last, each come and read, in
// order. Otherwise the state is not known whole, and it spares every record, as a list that left a record out
// does: a page that did not read, or did not come, may have held any position.
//
//   SnapshotPages<UnifiedPosition> pages;
//   if (auto earlier = pages.take(listing)) told.whole(std::move(listing), *earlier);   // a whole state
//   else told.change(std::move(listing.records));                                      // a change or a page
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zt_exchanges/client/listed.hpp"

namespace zt_exchanges::client::listener {

// Touched by one task alone.
template <class U>
class SnapshotPages {
 public:
  // Takes one message of the stream. For one that ends a whole state (Part::Whole, Part::LastPage) the earlier
  // pages it completes: what they listed and left out, with one record that spares every other where a page
  // before it did not come or did not read; nothing for any other message, whose records are told as a change.
  // A change that comes among the pages counts as listed by them; a push that did not read among them breaks
  // them, as it may have been one.
  [[nodiscard]] std::optional<Listing<U>> take(const Listing<U>& listing) {
    switch (listing.part) {
      case Part::Whole:
        restart();
        return Listing<U>{};
      case Part::FirstPage:
        restart();
        next_ = 1;
        follow(listing);
        gather(listing);
        return std::nullopt;
      case Part::Page:
        follow(listing);
        gather(listing);
        return std::nullopt;
      case Part::LastPage: {
        follow(listing);
        Listing<U> earlier = std::exchange(pages_, Listing<U>{});
        if (!missing_.empty()) earlier.left_out.push_back(LeftOut{{}, std::nullopt, std::move(missing_)});
        restart();
        return earlier;
      }
      case Part::Change:
        if (next_ != 0) pages_.records.insert(pages_.records.end(), listing.records.begin(), listing.records.end());
        return std::nullopt;
      case Part::Unread:
        if (next_ != 0 && missing_.empty()) missing_ = "a push among the snapshot's pages did not read";
        return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  void restart() {
    pages_ = Listing<U>{};
    next_ = 0;
    missing_.clear();
  }
  // A page counts toward the whole only as the one due after the last that came: a page that comes with no first
  // page before it (next_ 0) or past one that never came breaks the pages.
  void follow(const Listing<U>& page) {
    if (missing_.empty() && (next_ == 0 || page.page != next_))
      missing_ = "page " + std::to_string(next_ == 0 ? 1 : next_) + " of the snapshot did not come or did not read";
    next_ = page.page + 1;
  }
  // The last page is not gathered: the whole state is told of it with the pages before it.
  void gather(const Listing<U>& page) {
    pages_.records.insert(pages_.records.end(), page.records.begin(), page.records.end());
    pages_.left_out.insert(pages_.left_out.end(), page.left_out.begin(), page.left_out.end());
  }

  Listing<U> pages_;        // what the pages so far listed and left out, and the changes pushed among them
  std::uint64_t next_ = 0;  // the number of the page due next; 0: no page of a whole state under way
  std::string missing_;     // why the pages so far are not the whole from the first ("": they are)
};

}  // namespace zt_exchanges::client::listener
