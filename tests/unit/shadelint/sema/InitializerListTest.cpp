/*
 * Hands initializer lists built from integer literals straight to the analyser and checks the type
 * it returns and what it does to the list. On success the list itself is changed: it takes on the
 * target type and its items are converted where needed. On failure the result is null and a
 * message is recorded.
 */
#include "SemaObjectFixture.h"
#include "ast/ASTContext.h"
#include "ast/ExprNode.h"
#include "diagnostics/LanguageMode.h"
#include "sema/Sema.h"

#include <gtest/gtest.h>

namespace shadelint {
namespace {

// Lists made directly, for the types no declaration can give them.
class InitializerListTest : public testsupport::SemaObjectFixture {
protected:
  // Items must not be empty: the list starts out as an unsized array of the first item's type.
  InitListExpr *list(std::vector<ExprNode *> items) {
    return createInitListExpr(*ast_, ast_->types().getArray(items[0]->type(), false, false, 0), {},
                              items.data(), nullptr, unsigned(items.size()), {});
  }
  ExprNode *integer(int value) {
    FixedInt number;
    number.set(32, uint32_t(value));
    return createIntLiteralExpr(*ast_, ast_->types().getScalar(ScalarInt), {}, 0, number);
  }
};

TEST_F(InitializerListTest, TypesWithoutElementsRejectLists) {
  EXPECT_EQ(sema_->initializeFromList(ast_->types().getString(), list({integer(1)})), nullptr);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].number, 5461u);
  EXPECT_EQ(messages()[0].text, "'string' variable can't be initialized with a {} list");
}

TEST_F(InitializerListTest, ListsTakeTheTypeTheyInitialize) {
  TypeContext &types = ast_->types();
  InitListExpr *vector = list({integer(1), integer(2), integer(3)});
  const AstType *half3 = types.getVector(ScalarHalf, 3);
  EXPECT_EQ(sema_->initializeFromList(half3, vector), half3);
  EXPECT_EQ(vector->type(), half3);
  // The int items must each become half, hence the conversion checked on the last one.
  EXPECT_EQ(vector->argumentType(0), types.getScalar(ScalarHalf));
  EXPECT_TRUE(vector->argument(2)->needsConversion());

  // An unsized array gets its size from the list; the list becomes that array.
  InitListExpr *items = list({integer(1), integer(2)});
  const AstType *sized =
      sema_->initializeFromList(types.getArray(types.getScalar(ScalarInt), false, false, 0), items);
  ASSERT_NE(sized, nullptr);
  // Comparing pointers works because asking the context for the same array type again yields the
  // same object.
  EXPECT_EQ(sized, types.getArray(types.getScalar(ScalarInt), false, true, 2));
  EXPECT_EQ(items->type(), sized);
  // The items are already int, so nothing wraps them.
  EXPECT_FALSE(items->argument(0)->needsConversion());
  EXPECT_TRUE(messages().empty());
}

} // namespace
} // namespace shadelint
