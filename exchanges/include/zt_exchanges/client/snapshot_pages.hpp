// The pages of a venue's whole state as a stream pushes them (OKX's positions snapshot, paged by "curPage" and
// "lastPage"), and whether they make the whole: only every page from the first to the last, each come, read and
// numbered, in order. Otherwise the state is not known whole, and it spares every record, as a list that left a
// record out does: a page that did not read, did not come or cannot be placed may have held any position.
//
//   const PageNumbers numbers{envelope.cur_page, envelope.last_page};
//   Listing<UnifiedPosition> listing{.part = numbers.part(), .page = numbers.page()};  // and its records
//   SnapshotPages<UnifiedPosition> pages;
//   if (auto earlier = pages.take(listing)) told.whole(std::move(listing), *earlier);   // a whole state
//   else told.change(std::move(listing.records));                                      // a change or a page
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zt_exchanges/client/listed.hpp"

namespace zt_exchanges::client::listener {

// How a push numbers its page of the whole state: the page's number, from 1, and whether it is the last; each
// nothing where the push wrote none (left out, or null).
struct PageNumbers {
  std::optional<std::uint64_t> number;
  std::optional<bool> last;

  // A push with both is the page they say (a first page that is the last: the whole state on one page); one with
  // neither is the whole state pushed without pages (Part::Unnumbered). One with a single of them is a page of a
  // paged whole state that cannot be placed among its pages, as one that did not read (Part::Unread): the whole
  // state it belongs to is not whole.
  [[nodiscard]] constexpr Part part() const noexcept {
    if (!number && !last) return Part::Unnumbered;
    if (!number || !last) return Part::Unread;
    if (*number <= 1) return *last ? Part::Whole : Part::FirstPage;
    return *last ? Part::LastPage : Part::Page;
  }
  [[nodiscard]] constexpr std::uint64_t page() const noexcept {
    return std::max<std::uint64_t>(number.value_or(1), 1);
  }
};

// Touched by one task alone.
template <class U>
class SnapshotPages {
 public:
  // Takes one message of the stream. For one that ends a whole state (Part::Whole, Part::LastPage, a
  // Part::Unnumbered that comes with no pages under way) the earlier pages it completes: what they listed and left
  // out, with one record that spares every other where a page before it did not come, did not read or could not be
  // placed; nothing for any other message, whose records are told as a change. A change that comes among the pages
  // counts as listed by them; a push that did not read among them, or a page without its number or its last-page
  // mark, breaks them, as it may have been one. So does a push without page numbers among them, which ends them:
  // the pages after it, if it was one of them, have lost their first.
  [[nodiscard]] std::optional<Listing<U>> take(const Listing<U>& listing) {
    switch (listing.part) {
      case Part::Whole:
        restart();
        return Listing<U>{};
      case Part::Unnumbered: {
        const bool among_pages = next_ != 0;
        restart();
        if (among_pages) return std::nullopt;
        return Listing<U>{};
      }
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
        if (next_ != 0 && missing_.empty())
          missing_ = "a push among the snapshot's pages did not read or could not be placed";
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
