/*
 * Runs graph kernels one at a time, without a graph, and compares shapes and values with results
 * worked out by hand. Most tests go through a helper that builds a kernel from a node description,
 * feeds it tensors and copies the result out; one test keeps a kernel alive across several inputs
 * instead. Input elements are numbered by position, so an expected value also tells which element
 * it came from.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zorvane-transcribe/src/graph/kernels.h"

namespace zv::transcribe {
namespace {

// Each element equals its row-major index: in shape {3, 4}, the value 6 sits at row 1, column 2.
Tensor iota(Shape shape) {
  Tensor t = Tensor::zeros(std::move(shape));
  for (size_t k = 0; k < t.f.size(); ++k) t.f[k] = static_cast<float>(k);
  return t;
}

Tensor ints(std::vector<int32_t> v) {
  // Read before the vector is moved from; the two arguments of the call below have no fixed
  // evaluation order.
  const auto n = static_cast<int64_t>(v.size());
  return Tensor::ints({n}, std::move(v));
}

AttrValue int_attr(int64_t v) {
  AttrValue a;
  a.kind = AttrValue::Kind::i;
  a.i = v;
  return a;
}

// Runs one kernel on its own and copies its output out of the arena.
GraphResult<Tensor> run(NodeDef node, std::vector<Tensor> inputs) {
  std::vector<TensorView> views;
  for (const Tensor& t : inputs) views.push_back(t.view());
  std::vector<const TensorView*> ptrs;
  // Taken only once views is complete, since growing that vector could move its elements and leave
  // these pointers dangling.
  for (const TensorView& v : views) ptrs.push_back(&v);
  // No input is announced as constant, so axes, pads and target shapes reach the kernel only as
  // run-time inputs.
  std::vector<const Tensor*> consts(ptrs.size(), nullptr);
  ZV_TRY_ASSIGN(Kernel k, make_kernel(node, consts));
  Arena arena;
  ZV_TRY_ASSIGN(TensorView out, k(ptrs, arena));
  // The copy is made while the arena and the inputs still exist; the view may point into either.
  return Tensor::copy_of(out);
}

NodeDef op(std::string name, std::map<std::string, AttrValue, std::less<>> attr = {}) {
  NodeDef n;
  n.name = "test";
  n.op = std::move(name);
  n.attr = std::move(attr);
  return n;
}

TEST(GraphOps, StridedSliceFollowsTheMasks) {
  const Tensor x = iota({3, 4});
  struct Case {
    std::vector<int32_t> begin, end, stride;
    int64_t begin_mask, end_mask, new_axis, shrink;
    Shape shape;
    std::vector<float> values;
  };
  // In the masks, bit k concerns entry k of begin, end and stride. The second case ignores both
  // ends and the first begin, so stride -1 reads each row from column 3 down to 0. The third takes
  // row -1, that is row 2, and drops that axis. In the fourth, entry 0 picks row 0 and entry 1
  // inserts an axis, leaving the four columns whole: {1, 4}. The last clamps end 100 to 3 rows and
  // keeps the unmentioned columns.
  const Case cases[] = {
      {{1, 0}, {3, 4}, {1, 2}, 0, 0, 0, 0, {2, 2}, {4, 6, 8, 10}},
      {{0, -1}, {0, 0}, {1, -1}, 1, 3, 0, 0, {3, 4}, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8}},
      {{-1, 1}, {0, 3}, {1, 1}, 0, 0, 0, 1, {2}, {9, 10}},
      {{0, 0}, {0, 0}, {1, 1}, 0, 0, 2, 1, {1, 4}, {0, 1, 2, 3}},
      {{2}, {100}, {1}, 0, 0, 0, 0, {1, 4}, {8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    auto r = run(op("StridedSlice", {{"begin_mask", int_attr(c.begin_mask)},
                                     {"end_mask", int_attr(c.end_mask)},
                                     {"new_axis_mask", int_attr(c.new_axis)},
                                     {"shrink_axis_mask", int_attr(c.shrink)}}),
                 {x, ints(c.begin), ints(c.end), ints(c.stride)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->shape, c.shape);
    EXPECT_EQ(r->f, c.values);
  }
}

// A kernel keeps its slice plan between runs; other shapes or indices must not reuse it.
TEST(GraphOps, ASliceRunAgainOnOtherShapesOrIndicesPlansAgain) {
  std::vector<const Tensor*> consts(4, nullptr);
  // One kernel serves all the cases below, so whatever it remembers from one case is present in
  // the next.
  auto kernel = make_kernel(op("StridedSlice"), consts);
  ASSERT_TRUE(kernel.ok()) << kernel.error();
  struct Case {
    Shape input;
    std::vector<int32_t> begin, end;
    Shape shape;
    std::vector<float> values;
  };
  // Each step changes something a remembered plan could depend on: first the indices alone, then
  // the input shape alone. In the 2x2 case, column end 3 is clamped to 2, leaving column 1 with
  // values 1 and 3. The final case repeats the first, to catch a plan that does not switch back.
  const Case cases[] = {
      {{3, 4}, {1, 0}, {3, 4}, {2, 4}, {4, 5, 6, 7, 8, 9, 10, 11}},
      {{3, 4}, {0, 1}, {2, 3}, {2, 2}, {1, 2, 5, 6}},
      {{2, 2}, {0, 1}, {2, 3}, {2, 1}, {1, 3}},
      {{3, 4}, {1, 0}, {3, 4}, {2, 4}, {4, 5, 6, 7, 8, 9, 10, 11}},
  };
  Arena arena;
  for (const Case& c : cases) {
    const Tensor x = iota(c.input), b = ints(c.begin), e = ints(c.end), st = ints({1, 1});
    const TensorView views[] = {x.view(), b.view(), e.view(), st.view()};
    const TensorView* ptrs[] = {&views[0], &views[1], &views[2], &views[3]};
    arena.begin_run();
    auto r = (*kernel)(ptrs, arena);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->shape, c.shape) << shape_text(c.input);
    EXPECT_EQ(Tensor::copy_of(*r).f, c.values) << shape_text(c.input);
  }
}

TEST(GraphOps, PaddingModes) {
  const Tensor x = iota({1, 4});
  // One row per axis, holding the counts before and after: nothing on axis 0, then 2 before and 3
  // after on axis 1, so 4 values become 9.
  const Tensor pads = Tensor::ints({2, 2}, {0, 0, 2, 3});
  AttrValue reflect, symmetric;
  reflect.kind = symmetric.kind = AttrValue::Kind::s;
  reflect.s = "REFLECT";
  symmetric.s = "SYMMETRIC";
  auto z = run(op("Pad"), {x, pads});
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->f, (std::vector<float>{0, 0, 0, 1, 2, 3, 0, 0, 0}));
  auto r = run(op("MirrorPad", {{"mode", reflect}}), {x, pads});
  ASSERT_TRUE(r.ok());
  // REFLECT mirrors around the edge element without repeating it, so 2, 1 precede the 0; SYMMETRIC
  // below repeats the edge, giving 1, 0 before the 0.
  EXPECT_EQ(r->f, (std::vector<float>{2, 1, 0, 1, 2, 3, 2, 1, 0}));
  auto s = run(op("MirrorPad", {{"mode", symmetric}}), {x, pads});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->f, (std::vector<float>{1, 0, 0, 1, 2, 3, 3, 2, 1}));
  // A reflection wider than the data has nothing to mirror.
  EXPECT_FALSE(run(op("MirrorPad", {{"mode", reflect}}), {x, Tensor::ints({2, 2}, {0, 0, 4, 0})}).ok());
}

TEST(GraphOps, TransposePackConcatReshape) {
  auto t = run(op("Transpose"), {iota({2, 3}), ints({1, 0})});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->shape, (Shape{3, 2}));
  EXPECT_EQ(t->f, (std::vector<float>{0, 3, 1, 4, 2, 5}));
  // A negative axis counts from the end of the output's rank, which is one more than the inputs':
  // -1 makes the new axis last, so the two vectors interleave.
  auto p = run(op("Pack", {{"axis", int_attr(-1)}}), {iota({2}), iota({2})});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->shape, (Shape{2, 2}));
  EXPECT_EQ(p->f, (std::vector<float>{0, 0, 1, 1}));
  // The axis is the last input, a scalar with an empty shape. Joining along axis 1 gives the rows
  // 0, 0, 1 and 1, 2, 3.
  auto c = run(op("ConcatV2"), {iota({2, 1}), iota({2, 2}), Tensor::ints({}, {1})});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->f, (std::vector<float>{0, 0, 1, 1, 2, 3}));
  // The -1 is inferred from the element count: 12/4 = 3. With 5 in the refused case, 12 does not
  // divide evenly.
  auto r = run(op("Reshape"), {iota({2, 6}), ints({-1, 4})});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->shape, (Shape{3, 4}));
  EXPECT_FALSE(run(op("Reshape"), {iota({2, 6}), ints({-1, 5})}).ok());
  EXPECT_FALSE(run(op("ConcatV2"), {iota({2, 1}), iota({3, 2}), Tensor::ints({}, {1})}).ok());
}

TEST(GraphOps, BroadcastingAndReductions) {
  // Shapes align from the last axis, so the vector 0, 1, 2 multiplies every row: the second, 3, 4,
  // 5, becomes 0, 4, 10.
  auto m = run(op("Mul"), {iota({2, 3}), iota({3})});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->f, (std::vector<float>{0, 1, 4, 0, 4, 10}));
  auto d = run(op("DivNoNan"), {iota({3}), iota({3})});
  ASSERT_TRUE(d.ok());
  // The first element is 0/0, which this operation defines as 0 where a plain division would give
  // NaN.
  EXPECT_EQ(d->f, (std::vector<float>{0, 1, 1}));
  AttrValue keep;
  keep.kind = AttrValue::Kind::b;
  keep.b = true;
  auto s = run(op("Sum", {{"keep_dims", keep}}), {iota({2, 3}), ints({-1})});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->shape, (Shape{2, 1}));
  EXPECT_EQ(s->f, (std::vector<float>{3, 12}));
  // Without keep_dims the reduced axes vanish; reducing both leaves a scalar, whose shape is
  // empty.
  auto mn = run(op("Min"), {iota({2, 3}), ints({0, 1})});
  ASSERT_TRUE(mn.ok());
  EXPECT_EQ(mn->shape, Shape{});
  EXPECT_EQ(mn->f, std::vector<float>{0});
  EXPECT_FALSE(run(op("Add"), {iota({2, 3}), iota({2})}).ok());
  auto sig = run(op("Sigmoid"), {iota({1})});
  ASSERT_TRUE(sig.ok());
  EXPECT_EQ(sig->f[0], 0.5f);
  EXPECT_FALSE(run(op("NoSuchOp"), {iota({1})}).ok());
}

// Reduced axes that come last read contiguous runs; the others walk the tensor: both in element order.
TEST(GraphOps, ReductionsOverAnyAxes) {
  struct Case {
    const char* op;
    Shape input;
    std::vector<int32_t> axes;
    Shape shape;
    std::vector<float> values;
  };
  // In the {2, 3, 2} case the middle axis is summed, so the terms are two apart: 0+2+4 = 6, 1+3+5
  // = 9, then 24 and 27. The Max case reduces two axes that are not adjacent.
  const Case cases[] = {
      {"Sum", {2, 3}, {0}, {3}, {3, 5, 7}},       {"Sum", {2, 3, 2}, {1}, {2, 2}, {6, 9, 24, 27}},
      {"Max", {1, 3, 1, 2}, {1, 3}, {1, 1}, {5}}, {"Min", {3, 1, 2}, {0}, {1, 2}, {0, 1}},
      {"Sum", {2, 2, 2}, {1, 2}, {2}, {6, 22}},
  };
  for (const Case& c : cases) {
    auto r = run(op(c.op), {iota(c.input), ints(c.axes)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->shape, c.shape) << c.op << " " << shape_text(c.input);
    EXPECT_EQ(r->f, c.values) << c.op << " " << shape_text(c.input);
  }
}

}  // namespace
}  // namespace zv::transcribe
