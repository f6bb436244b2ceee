// What the user can copy from the main window's lists: a product's address
// and web address for another browser, a terminal or a ticket, and any row as
// text.
#include <string>

#include "core/product_table.h"
#include "ui/main/main_dlg.h"
#include "ui/main/main_texts.h"

using namespace os;

namespace {

// The product a row shows, when the row is one (not "Not Found!").
const ProductRecord* ListedProduct(int row) {
  if (row < 0 || row >= ProductCount.load(std::memory_order_acquire)) return nullptr;
  return &ProductTable[row];
}

}  // namespace

void CMainDlg::SetUpCopying() {
  const auto copyRow = [](CListCtrl& list) {
    return ListCopyChoice{kCopyRow, [&list](int row) { return list.GetRowText(row); }};
  };
  m_ProductList.SetCopyMenu({
      {kCopyAddress,
       [](int row) {
         const ProductRecord* product = ListedProduct(row);
         return product ? product->Ip.str() : std::string();
       }},
      // As Open Web opens it: the scheme, then the address.
      {kCopyUrl,
       [](int row) {
         const ProductRecord* product = ListedProduct(row);
         return product ? std::string(product->UrlScheme) + product->Ip.str() : std::string();
       }},
      copyRow(m_ProductList),
  });
  m_AdapterList.SetCopyMenu({copyRow(m_AdapterList)});
  m_RouteList.SetCopyMenu({copyRow(m_RouteList)});
}
