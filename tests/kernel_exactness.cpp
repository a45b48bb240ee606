// Exactness of the fast paths: every compiled SIMD width, with the scanline
// runs, the band index and the slab thresholds forced on and off, against
// classify_reference on adversarial inputs.  Prints one line per path and a
// summary; exits non-zero on any mismatch, on a byte other than 0/1 below n,
// or on a touched byte at or beyond n.  Point and polygon arrays end at a page followed by an
// inaccessible one, so a read past their end faults.
//
// Built by meson with the kernel's own flags, as the target kernel_exactness
// (not built by default): tests/test_kernel_exactness.py builds and runs it.
// The targets kernel_exactness_slab_fault_N build it against a kernel whose
// slab thresholds make known mistake N; `--slabs-only` then runs just their
// paths, which must fail.  Likewise kernel_exactness_layer_fault_N with
// mistake N in the point blocks' layer table, and `--layers-only`: the
// blocks and the index, whose few-edge blocks use the table, at each SIMD
// width.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "edge_table.h"
#include "layer_table.h"
#include "path_choice.h"
#include "simd_widths.h"
#include "sure_cells.h"
#include "vartelon.h"

using vartelon::FastOptions;
using vartelon::Use;

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr std::int8_t sentinel = 0x5a;

// `count` elements whose end touches an inaccessible page.
template <class T>
class Guarded {
  public:
    explicit Guarded(const std::vector<T> &values) : count_(values.size()) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count_ * sizeof(T);
        pages_ = (bytes + page - 1) / page + 1;
        base_ = static_cast<char *>(mmap(nullptr, pages_ * page, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            std::perror("mmap");
            std::exit(2);
        }
        char *guard = base_ + (pages_ - 1) * page;
        mprotect(guard, page, PROT_NONE);
        data_ = reinterpret_cast<T *>(guard - bytes);
        if (count_ > 0) std::memcpy(data_, values.data(), bytes);
        page_ = page;
    }
    ~Guarded() { munmap(base_, pages_ * page_); }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    const T *data() const { return data_; }

  private:
    std::size_t count_, pages_ = 0, page_ = 0;
    char *base_ = nullptr;
    T *data_ = nullptr;
};

struct Polygon {
    std::string name;
    std::vector<double> xs, ys;
    std::int32_t m() const { return static_cast<std::int32_t>(xs.size()); }
    std::vector<double> column_major() const {
        std::vector<double> p(xs);
        p.insert(p.end(), ys.begin(), ys.end());
        return p;
    }
};

struct Points {
    std::vector<float> x, y;
    void add(float px, float py) {
        x.push_back(px);
        y.push_back(py);
    }
    std::int32_t size() const { return static_cast<std::int32_t>(x.size()); }
};

std::mt19937_64 rng(20240613);

double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}
std::size_t pick(std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}

float up(float v) { return std::nextafter(v, inf); }
float down(float v) { return std::nextafter(v, -inf); }

// A float from the corners of the format: zeros, subnormals, the normal
// limits, infinities, NaN, or any bit pattern at all.
float odd_float() {
    static const float corners[] = {0.0f, -0.0f, 1.0f, -1.0f,
                                    std::numeric_limits<float>::denorm_min(),
                                    -std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::min(),
                                    -std::numeric_limits<float>::min(),
                                    std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(), inf, -inf, qnan};
    if (pick(3) == 0) {
        std::uint32_t b = static_cast<std::uint32_t>(rng());
        float v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    return corners[pick(sizeof corners / sizeof corners[0])];
}

// Points that stress the rule on this outline: on its edges and one float
// step either side, at its vertices and on rays through their heights, in
// rows of equal y (grid rows, ascending and not), and odd floats.
Points adversarial_points(const Polygon &poly, std::int32_t count) {
    Points pts;
    const std::int32_t m = poly.m();
    double lo_x = -1, hi_x = 1, lo_y = -1, hi_y = 1;
    for (std::int32_t k = 0; k < m; ++k) {
        if (std::isfinite(poly.xs[k]) && std::isfinite(poly.ys[k])) {
            lo_x = std::min(lo_x, poly.xs[k]);
            hi_x = std::max(hi_x, poly.xs[k]);
            lo_y = std::min(lo_y, poly.ys[k]);
            hi_y = std::max(hi_y, poly.ys[k]);
        }
    }
    const double wx = hi_x - lo_x, wy = hi_y - lo_y;
    auto random_x = [&] { return static_cast<float>(uniform(lo_x - 0.1 * wx, hi_x + 0.1 * wx)); };
    auto random_y = [&] { return static_cast<float>(uniform(lo_y - 0.1 * wy, hi_y + 0.1 * wy)); };
    while (pts.size() < count) {
        const std::size_t kind = m > 0 ? pick(7) : 5;
        const std::size_t k = m > 0 ? pick(static_cast<std::size_t>(m)) : 0;
        const std::size_t k2 = m > 0 ? (k + 1) % static_cast<std::size_t>(m) : 0;
        if (kind == 0) {  // on an edge, and one step either side in x and y
            const double t = uniform(0, 1);
            const float ex = static_cast<float>(poly.xs[k] + t * (poly.xs[k2] - poly.xs[k]));
            const float ey = static_cast<float>(poly.ys[k] + t * (poly.ys[k2] - poly.ys[k]));
            for (float dx : {down(ex), ex, up(ex)}) pts.add(dx, ey);
            pts.add(ex, down(ey));
            pts.add(ex, up(ey));
        } else if (kind == 1) {  // at a vertex and its float neighbours
            const float vx = static_cast<float>(poly.xs[k]), vy = static_cast<float>(poly.ys[k]);
            for (float py : {down(vy), vy, up(vy)})
                for (float px : {down(vx), vx, up(vx)}) pts.add(px, py);
        } else if (kind == 2) {  // a ray through a vertex height
            const float vy = static_cast<float>(poly.ys[k]);
            for (int j = 0; j < 4; ++j) pts.add(random_x(), vy);
        } else if (kind == 3) {  // a grid row through a vertex height
            const float vy = static_cast<float>(pick(4) == 0 ? -0.0 : poly.ys[k]);
            const std::int32_t len = 1 + static_cast<std::int32_t>(pick(40));
            const bool ascending = pick(4) != 0;
            const double x0 = lo_x - 0.1 * wx, step = 1.2 * wx / len;
            for (std::int32_t j = 0; j < len; ++j) {
                const std::int32_t col = ascending ? j : len - 1 - j;
                float px = static_cast<float>(x0 + col * step);
                if (pick(8) == 0) px = static_cast<float>(poly.xs[pick(static_cast<std::size_t>(m))]);
                if (!ascending && pick(6) == 0) px = odd_float();
                pts.add(px, vy);
            }
        } else if (kind == 4) {  // random inside the frame
            pts.add(random_x(), random_y());
        } else if (kind == 5) {  // odd floats in one or both coordinates
            const bool both = pick(2) == 0;
            pts.add(both || pick(2) ? odd_float() : random_x(), odd_float());
        } else {  // a row of equal y, random x
            const float vy = random_y();
            for (int j = 0; j < 20; ++j) pts.add(random_x(), vy);
        }
    }
    pts.x.resize(static_cast<std::size_t>(count));
    pts.y.resize(static_cast<std::size_t>(count));
    return pts;
}

// Stretches of points with distinct y, some longer than any block or skip,
// between runs of equal y of every length, starting at any offset: the run
// search must find exactly the runs there are.  Half the runs are long grid
// rows, ascending in x but for, at times, one point out of order or NaN
// anywhere in the row, or one off the row's height.
Points sparse_runs(const Polygon &poly, std::int32_t count) {
    const Points base = adversarial_points(poly, count);
    Points pts;
    std::size_t next = 0;
    while (pts.size() < count) {
        const std::size_t stretch = pick(4) == 0 ? pick(8) : pick(300);
        for (std::size_t j = 0; j < stretch && pts.size() < count; ++j, ++next)
            pts.add(base.x[next % base.x.size()],
                    static_cast<float>(uniform(-1.2, 1.2)) * (1 + 1e-7f * static_cast<float>(j)));
        const float ry = base.y[next % base.y.size()];
        if (pick(2) == 0) {
            const std::size_t len = 1 + pick(pick(3) == 0 ? 300 : 70);
            const std::size_t odd = pick(2) == 0 ? pick(len) : len;
            // At times one point off the row's height.
            const std::size_t off = pick(3) == 0 ? pick(len) : len;
            const double x0 = uniform(-1.5, 0), step = uniform(0, 3.0 / static_cast<double>(len));
            for (std::size_t j = 0; j < len && pts.size() < count; ++j, ++next) {
                float px = static_cast<float>(x0 + step * static_cast<double>(j));
                if (j == odd) px = pick(2) == 0 ? qnan : (pick(2) == 0 ? down(px) - 0.01f : odd_float());
                pts.add(px, j == off ? (pick(2) == 0 ? up(ry) : static_cast<float>(uniform(-1.2, 1.2))) : ry);
            }
            continue;
        }
        const std::size_t len = 1 + pick(pick(3) == 0 ? 70 : 20);
        for (std::size_t j = 0; j < len && pts.size() < count; ++j, ++next)
            pts.add(base.x[next % base.x.size()], ry);
    }
    pts.x.resize(static_cast<std::size_t>(count));
    pts.y.resize(static_cast<std::size_t>(count));
    return pts;
}

Polygon regular(const std::string &name, std::int32_t m, double inner) {
    Polygon p{name, {}, {}};
    const double pi = std::acos(-1.0);
    for (std::int32_t k = 0; k < m; ++k) {
        const double r = (k % 2 == 1) ? inner : 1.0;
        const double a = 2 * pi * k / m;
        p.xs.push_back(r * std::cos(a));
        p.ys.push_back(r * std::sin(a));
    }
    return p;
}

Polygon random_polygon(std::int32_t m, double scale) {
    Polygon p{"random m=" + std::to_string(m) + " scale=" + std::to_string(scale), {}, {}};
    for (std::int32_t k = 0; k < m; ++k) {
        // Coarse coordinates make shared heights, vertical and horizontal
        // edges, and duplicate vertices common.
        const bool coarse = pick(2) == 0;
        const double vx = coarse ? static_cast<double>(pick(8)) : uniform(0, 8);
        const double vy = coarse ? static_cast<double>(pick(8)) : uniform(0, 8);
        p.xs.push_back(vx * scale);
        p.ys.push_back(vy * scale);
        if (pick(8) == 0) {  // a repeated vertex
            p.xs.push_back(vx * scale);
            p.ys.push_back(vy * scale);
        }
    }
    return p;
}

Polygon with_odd_vertices(Polygon p) {
    const double odd[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e39, -1e39, 0.0, -0.0,
                          1e-45, -1e-45, 3.4028235677973366e38};
    const std::size_t hits = 1 + pick(3);
    for (std::size_t h = 0; h < hits && p.m() > 0; ++h) {
        const std::size_t k = pick(static_cast<std::size_t>(p.m()));
        (pick(2) ? p.xs : p.ys)[k] = odd[pick(sizeof odd / sizeof odd[0])];
    }
    p.name += " + odd vertices";
    return p;
}

Polygon scaled(Polygon p, double s) {
    for (auto &v : p.xs) v *= s;
    for (auto &v : p.ys) v *= s;
    p.name += " x" + std::to_string(s);
    return p;
}

std::vector<Polygon> polygons() {
    std::vector<Polygon> out;
    out.push_back({"empty", {}, {}});
    out.push_back({"one vertex", {0.5}, {0.5}});
    out.push_back({"vertical segment", {0, 0}, {0, 2}});
    out.push_back({"unit square", {0, 1, 1, 0}, {0, 0, 1, 1}});
    out.push_back({"unit square, first repeated", {0, 1, 1, 0, 0}, {0, 0, 1, 1, 0}});
    out.push_back({"all horizontal", {0, 1, 2}, {1, 1, 1}});
    out.push_back({"diamond", {0, 2, 0, -2}, {0, 1, 2, 1}});
    out.push_back({"bow tie", {0, 2, 2, 0}, {0, 2, 0, 2}});
    out.push_back({"triangle 3/7", {0, 3, 5}, {0, 7, 0}});
    out.push_back({"triangle 3/7 reversed", {5, 3, 0}, {0, 7, 0}});
    out.push_back({"overflowing product", {0, 2e30, 0}, {0, 0, 2e30}});
    out.push_back({"underflowing product", {0, 2e-30, 0}, {0, 0, 2e-30}});
    out.push_back({"subnormal square", {0, 1e-40, 1e-40, 0}, {0, 0, 1e-40, 1e-40}});
    out.push_back({"infinite square", {-1e39, 1e39, 1e39, -1e39}, {-1e39, -1e39, 1e39, 1e39}});
    out.push_back({"square to +-inf in y", {0, 1, 1, 0}, {-HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL}});
    out.push_back({"zero-signed square", {-0.0, 0.0, 1, 0}, {0.0, -0.0, 1, 1}});
    out.push_back({"0.1 square", {0, 1, 1, 0}, {0.1, 0.1, 1, 1}});
    // Infinite x at a vertex: inf * 0 and inf - inf make xc NaN on rays
    // through the vertex heights.
    out.push_back({"infinite x vertex", {0, 1e39, 0}, {0, 1, 2}});
    out.push_back({"infinite x vertices", {-HUGE_VAL, 0, HUGE_VAL, 1, -1e39}, {0, 1, 2, 3, 4}});
    for (std::int32_t m : {3, 5, 8, 17, 40, 100})
        for (double s : {1.0, 1e30, 1e-30, 1e-40, 1e37}) out.push_back(random_polygon(m, s));
    // Differences that overflow: x2 - x1 = +-inf on finite vertices.
    out.push_back({"overflowing dx", {-3e38, 3e38, 3e38, -3e38, 2e38}, {0, 1, 2, 3, 0.5}});
    out.push_back({"overflowing dy", {0, 1, 2, 3}, {-3e38, 3e38, -3e38, 3e38}});
    // Small outlines far from the origin, whose edges are a few float steps
    // long, and scales near the 2^-60 and 2^60 limits of the block code's
    // sure-left bound.
    for (double s : {1e-3, 1e-4, 1e-6, 1e-9}) {
        Polygon p = random_polygon(24, s);
        for (auto &v : p.xs) v += 1000.0;
        p.name += " offset by 1000";
        out.push_back(p);
    }
    for (double s : {1e-18, 1e18, 0x1p-61, 0x1p59}) out.push_back(random_polygon(24, s));
    for (int j = 0; j < 12; ++j) out.push_back(with_odd_vertices(random_polygon(4 + static_cast<std::int32_t>(pick(30)), 1.0)));
    for (std::int32_t m : {4, 40, 64, 1000, 3000}) {
        out.push_back(regular("circle m=" + std::to_string(m), m, 1.0));
        out.push_back(regular("star m=" + std::to_string(m), m, 0.5));
    }
    // Gaps: NaN vertices in a finely sampled circle, whose edges lie many
    // to a cell, so that a gap's two ends lie in one cell at two heights;
    // a long gap, whose ends lie rows apart; and a gap from a vertex to one
    // at its height a few cells to the right, where a lone edge rises
    // across a row boundary and several columns, followed by another gap.
    const double nan = std::nan("");
    Polygon gaps = regular("circle m=3000 with gaps", 3000, 1.0);
    for (std::size_t k : {100, 901, 1650, 2403}) (k % 2 ? gaps.xs : gaps.ys)[k] = nan;
    for (std::size_t k = 2000; k <= 2100; ++k) gaps.xs[k] = nan;
    const double bx = gaps.xs[500], by = gaps.ys[500];
    gaps.xs.insert(gaps.xs.begin() + 501, {nan, bx + 0.1, bx + 0.2, nan});
    gaps.ys.insert(gaps.ys.begin() + 501, {0.0, by, by + 0.05, 0.0});
    out.push_back(gaps);
    out.push_back(scaled(regular("star m=64", 64, 0.5), 1e30));
    out.push_back(scaled(regular("star m=64", 64, 0.5), 1e-30));
    // Subnormal steps, which flushing to zero would change: a star squeezed
    // to a subnormal width makes dx, the product, the quotient and xc
    // subnormal; coordinates near 2^-66 make the products subnormal.
    Polygon thin = regular("star m=64 of subnormal width", 64, 0.5);
    for (auto &v : thin.xs) v *= 1e-39;
    out.push_back(thin);
    out.push_back(random_polygon(24, 0x1p-69));
    return out;
}

struct Path {
    std::string name;
    const vartelon::SimdWidth *width;  // nullptr: the kernel entry vartelon_
    FastOptions options;
    unsigned must_reach = 0;  // paths some case must take (path_choice.h)
    unsigned must_avoid = 0;  // paths no case may take
    bool fault = false;       // an injected fault: must give mismatches
    std::int64_t cases = 0, points = 0, mismatches = 0, bad_bytes = 0;
    unsigned reached = 0;
};

std::string path_names(unsigned bits) {
    static const std::pair<unsigned, const char *> names[] = {
        {vartelon::path_blocks, "blocks"},
        {vartelon::path_scanline, "scanline"},
        {vartelon::path_index, "index"},
        {vartelon::path_edge_pieces, "edge pieces"},
        {vartelon::path_slabs, "slabs"},
        {vartelon::path_sure_cells, "sure cells"},
        {vartelon::path_height_lists, "height lists"},
        {vartelon::path_chains, "chains"},
        {vartelon::path_mixed_runs, "mixed runs"},
    };
    std::string out;
    for (const auto &[bit, name] : names)
        if (bits & bit) out += (out.empty() ? "" : "+") + std::string(name);
    return out.empty() ? "none" : out;
}

std::vector<Path> paths(bool slabs_only, bool layers_only) {
    std::vector<Path> out;
    if (!slabs_only && !layers_only)
        out.push_back({"vartelon_ (dispatched: " + std::string(vartelon::dispatched_width().name) + ")",
                   nullptr, FastOptions{}});
    for (int v = 0; v < vartelon::simd_width_count; ++v) {
        const vartelon::SimdWidth *var = &vartelon::simd_widths[v];
        if (!var->supported()) {
            std::printf("width %s: skipped, this CPU lacks it\n", var->name);
            continue;
        }
        using namespace vartelon;
        struct Mode {
            const char *name;
            Use scanline, index, slabs;
            std::int64_t cap, allocation_limit;
            unsigned must_reach, must_avoid;
        };
        const unsigned all =
            path_blocks | path_scanline | path_index | path_edge_pieces | path_slabs;
        const Use no = Use::never, yes = Use::always, auto_ = Use::automatic;
        const Mode modes[] = {
            {"blocks", no, no, no, -1, -1, path_blocks, all & ~path_blocks},
            {"scanline", yes, no, no, -1, -1, path_scanline,
             path_index | path_edge_pieces | path_slabs},
            {"index", no, yes, no, -1, -1, path_index,
             path_scanline | path_edge_pieces | path_slabs},
            {"index, capped", no, yes, no, 64, -1, path_index, path_edge_pieces | path_slabs},
            {"scanline+index", yes, yes, no, -1, -1, path_scanline | path_index,
             path_edge_pieces | path_slabs},
            // Where the slots would pass the cap (few points, many edges),
            // the blocks instead.
            {"slabs", no, no, yes, -1, -1, path_slabs,
             path_scanline | path_index | path_edge_pieces},
            // Slots refused: the blocks instead.
            {"slabs, capped", no, no, yes, 64, -1, path_blocks,
             path_scanline | path_index | path_edge_pieces},
            {"long runs+slabs", auto_, no, yes, -1, -1, path_scanline | path_slabs,
             path_index | path_edge_pieces},
            {"automatic", auto_, auto_, auto_, -1, -1,
             path_blocks | path_scanline | path_index | path_slabs | path_height_lists |
                 path_chains,
             path_edge_pieces},
            // Allocations refused: every array, then every one above 4 KiB
            // (the edge table of more than 128 edges, large indexes and
            // chunks), then above 64 KiB.
            {"no memory", auto_, auto_, auto_, -1, 0, path_edge_pieces, all & ~path_edge_pieces},
            {"scanline+index, 4 KiB", yes, yes, no, -1, 4096,
             path_scanline | path_index | path_edge_pieces, 0},
            {"automatic, 64 KiB", auto_, auto_, auto_, -1, 65536, path_index | path_edge_pieces,
             0},
            {"slabs, 64 KiB", no, no, yes, -1, 65536, path_slabs | path_edge_pieces, 0},
        };
        for (const Mode &mode : modes) {
            if (slabs_only && mode.slabs != Use::always) continue;
            if (layers_only && (var->lanes == 1 || mode.slabs != Use::never ||
                                mode.scanline != Use::never || mode.allocation_limit >= 0))
                continue;
            FastOptions o;
            o.width = var;
            o.scanline = mode.scanline;
            o.index = mode.index;
            o.slabs = mode.slabs;
            o.slot_cap = mode.cap;
            o.allocation_limit = mode.allocation_limit;
            // The layer table serves the branchy blocks alone: with its
            // faults, every band goes through them.
            if (layers_only) o.dense_blocks = Use::never;
            out.push_back({std::string(var->name) + " " + mode.name, var, o, mode.must_reach,
                           mode.must_avoid});
        }
        // Every point in a run, the runs from the lists of thresholds per
        // height, forced with and without the band index, in chunks of a
        // few heights (a slot cap of 64), refused by the slot cap where a
        // height's list alone would pass it (a cap of 1: the runs then meet
        // every edge), and never.
        struct HeightVariant {
            const char *name;
            Use index, height_lists;
            std::int64_t cap;
            unsigned must_reach, must_avoid;
        };
        const HeightVariant height_variants[] = {
            {" scanline, height lists", no, yes, -1, path_scanline | path_height_lists,
             path_index | path_slabs | path_edge_pieces},
            {" scanline+index, height lists", yes, yes, -1, path_scanline | path_height_lists,
             path_slabs | path_edge_pieces},
            {" scanline, height lists in chunks", no, yes, 64, path_scanline,
             path_index | path_slabs | path_edge_pieces},
            {" scanline, height lists capped", no, yes, 1, path_scanline,
             path_index | path_slabs | path_edge_pieces},
            {" scanline, no height lists", no, no, -1, path_scanline,
             path_height_lists | path_index | path_slabs | path_edge_pieces},
        };
        for (const HeightVariant &variant : height_variants) {
            if (slabs_only || layers_only) break;
            FastOptions o;
            o.width = var;
            o.scanline = Use::always;
            o.index = variant.index;
            o.slabs = Use::never;
            o.height_lists = variant.height_lists;
            o.slot_cap = variant.cap;
            out.push_back({std::string(var->name) + variant.name, var, o, variant.must_reach,
                           variant.must_avoid});
        }
        // The band index with and without the cells of sure parity, which
        // are forced on with a grid as fine as for many points; and with
        // them built without the meetings of edges, or with reaches from one
        // end of a row (injected faults).  Then every band's blocks without
        // branches, with and without the cells (whose mixed cells' points
        // fill a vector or two a band), never, and with the sure-left bounds
        // raised to each edge's right end (an injected fault).
        struct IndexVariant {
            const char *name;
            Use sure_cells, dense_blocks;
            int sure_cells_fault, sure_left_fault;
        };
        const IndexVariant index_variants[] = {
            {" index, no sure cells", no, auto_, 0, 0},
            {" index+sure cells", yes, auto_, 0, 0},
            {" index+sure cells, no meetings (injected fault)", yes, auto_, 1, 0},
            {" index+sure cells, one-ended reach (injected fault)", yes, auto_, 2, 0},
            {" index, dense blocks", no, yes, 0, 0},
            {" index+sure cells, dense blocks", yes, yes, 0, 0},
            {" index, no dense blocks", no, no, 0, 0},
            {" index, dense blocks, sure-left raised (injected fault)", no, yes, 0, 1},
        };
        for (const IndexVariant &variant : index_variants) {
            FastOptions o;
            o.width = var;
            o.scanline = Use::never;
            o.index = Use::always;
            o.slabs = Use::never;
            o.sure_cells = variant.sure_cells;
            o.dense_blocks = variant.dense_blocks;
            o.sure_cells_fault = variant.sure_cells_fault;
            o.sure_left_fault = variant.sure_left_fault;
            const bool cells = variant.sure_cells == yes;
            out.push_back({std::string(var->name) + variant.name, var, o,
                           cells ? path_index | path_sure_cells : path_index,
                           cells ? 0u : path_sure_cells,
                           variant.sure_cells_fault + variant.sure_left_fault > 0});
        }
        // The points of mixed cells through the monotone chains, forced
        // (the band index where their pieces would pass the cap), and with
        // chains that go on where a rising edge meets a falling one, or
        // with pieces' left bounds without their margin (injected faults).
        // (Both these and the slabs below with the cells forced, the band
        // index on and no scanline runs.)
        auto with_cells = [&](Use slabs) {
            FastOptions o;
            o.width = var;
            o.scanline = Use::never;
            o.index = Use::always;
            o.slabs = slabs;
            o.sure_cells = Use::always;
            return o;
        };
        // Each of the two takes the points of mixed cells when forced
        // (`force`), and gives mismatches with either of its faults
        // (`fault` 1 or 2).
        auto forced_with_faults = [&](const char *const (&names)[3], unsigned path,
                                      unsigned avoid, auto force) {
            for (int fault = 0; fault < 3; ++fault) {
                if (slabs_only || layers_only) break;
                FastOptions o = with_cells(Use::never);
                force(o, fault);
                out.push_back({std::string(var->name) + names[fault], var, o,
                               fault == 0 ? path_sure_cells | path : 0u, fault == 0 ? avoid : 0u,
                               fault > 0});
            }
        };
        const char *const chain_variants[] = {
            " sure cells+chains", " sure cells+chains, rising and falling joined (injected fault)",
            " sure cells+chains, left bounds without margin (injected fault)"};
        forced_with_faults(chain_variants, path_chains, path_scanline | path_slabs | path_edge_pieces,
                           [](FastOptions &o, int fault) {
                               o.chains = Use::always;
                               o.chains_fault = fault;
                           });
        // The points of mixed cells through the runs of mixed cells,
        // forced, and with an edge listed for the first row it reaches
        // alone, or with each run's parity from the cell left of it
        // (injected faults); refused for want of memory, the band index or
        // the blocks instead.
        const char *const run_variants[] = {
            " sure cells+mixed runs", " sure cells+mixed runs, first rows alone (injected fault)",
            " sure cells+mixed runs, parity from the left (injected fault)"};
        forced_with_faults(run_variants, path_mixed_runs,
                           path_scanline | path_slabs | path_chains | path_edge_pieces,
                           [](FastOptions &o, int fault) {
                               o.mixed_runs = Use::always;
                               o.mixed_runs_fault = fault;
                           });
        if (!slabs_only && !layers_only) {
            FastOptions o = with_cells(Use::never);
            o.mixed_runs = Use::always;
            o.allocation_limit = 65536;
            out.push_back({std::string(var->name) + " sure cells+mixed runs, 64 KiB", var, o, 0,
                           path_chains | path_slabs});
        }
        // Pieces refused by the slot cap: the band index or the blocks
        // instead.
        if (!slabs_only && !layers_only) {
            FastOptions o = with_cells(Use::never);
            o.chains = Use::always;
            o.slot_cap = 64;
            out.push_back({std::string(var->name) + " sure cells+chains, capped", var, o,
                           path_sure_cells, path_chains | path_slabs | path_edge_pieces});
        }
        // The slabs with every slab's points queried in the order of their
        // px, and never so; their sorted edges formed by the plain step, and
        // by the fused pass falling back to it wherever its order needs a
        // move (where the width has the fused pass: AVX2 and AVX-512).
        struct SlabVariant {
            const char *name;
            Use x_order, fused_step;
        };
        for (const SlabVariant &v : {SlabVariant{" slabs, by x", Use::always, Use::automatic},
                                     SlabVariant{" slabs, by height", Use::never, Use::automatic},
                                     SlabVariant{" slabs, plain step", Use::automatic, Use::never},
                                     SlabVariant{" slabs, fused step falling back",
                                                 Use::automatic, Use::always}}) {
            if (layers_only) break;
            if (v.fused_step != Use::automatic && var->lanes < 8) continue;
            FastOptions o;
            o.width = var;
            o.scanline = Use::never;
            o.index = Use::never;
            o.slabs = Use::always;
            o.slab_x_order = v.x_order;
            o.slab_fused_step = v.fused_step;
            out.push_back({std::string(var->name) + v.name, var, o, path_slabs,
                           path_scanline | path_index | path_edge_pieces});
        }
        // The cells of sure parity, forced, before the slabs, which take
        // the points of mixed cells by their list (the band index where the
        // slabs' slots would pass the cap).
        if (!layers_only) {
            out.push_back({std::string(var->name) + " sure cells+slabs", var, with_cells(Use::always),
                           path_sure_cells | path_slabs, path_scanline | path_edge_pieces});
        }
        // The blocks with side margins far too small, directly and through
        // the band index.  (The scalar width settles each lane by its own
        // branches and has no use for the margins.)
        for (const Use index : {Use::never, Use::always}) {
            if (var->lanes == 1 || slabs_only || layers_only) break;
            FastOptions o;
            o.width = var;
            o.scanline = Use::never;
            o.index = index;
            o.slabs = Use::never;
            o.margin_shift = 20;
            o.dense_blocks = Use::never;  // those take no margins
            out.push_back({std::string(var->name) +
                               (index == Use::never ? " blocks" : " index") +
                               ", margins / 2^20 (injected fault)",
                           var, o, 0, 0, true});
        }
    }
    return out;
}

// Runs every path on n points and compares the mask bytes, and the bytes
// beyond the written ones, with the reference.
void compare(std::vector<Path> &all, const std::string &label, std::int32_t n, const float *x,
             const float *y, std::int32_t m, const double *p) {
    const std::size_t written = static_cast<std::size_t>(std::min(n, vartelon::mask_capacity));
    const std::size_t room = written + 64;
    std::vector<std::int8_t> expected(room, sentinel);
    vartelon::classify_reference(n, x, y, m, p, expected.data());
    for (Path &path : all) {
        std::vector<std::int8_t> got(room, sentinel);
        if (path.width == nullptr) {
            vartelon_(&n, x, y, &m, p, got.data());
        } else {
            unsigned taken = 0;
            FastOptions options = path.options;
            options.paths_taken = &taken;
            vartelon::classify_fast(n, x, y, m, p, got.data(), options);
            path.reached |= taken;
        }
        ++path.cases;
        path.points += static_cast<std::int64_t>(written);
        for (std::size_t i = 0; i < room; ++i) {
            const bool below = i < written;
            if (below ? (got[i] != 0 && got[i] != 1) : got[i] != sentinel) ++path.bad_bytes;
            if (got[i] != expected[i]) {
                if (path.mismatches < 5 && !path.fault)
                    std::printf("MISMATCH %s | %s | n=%d i=%zu (%a, %a): got %d, reference %d\n",
                                path.name.c_str(), label.c_str(), n, i, below ? x[i] : 0.0f,
                                below ? y[i] : 0.0f, got[i], expected[i]);
                ++path.mismatches;
            }
        }
    }
}

// The first n points, from arrays that end at an inaccessible page.
void check(std::vector<Path> &all, const Polygon &poly, const Points &pts, std::int32_t n) {
    const Guarded<float> x(std::vector<float>(pts.x.begin(), pts.x.begin() + n));
    const Guarded<float> y(std::vector<float>(pts.y.begin(), pts.y.begin() + n));
    const Guarded<double> p(poly.column_major());
    compare(all, poly.name, n, x.data(), y.data(), poly.m(), p.data());
}

// n beyond the mask capacity: nothing at or past mask[2^20] is written.
void check_capacity(std::vector<Path> &all) {
    const std::int32_t n = vartelon::mask_capacity + 5;
    std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        x[i] = static_cast<float>((i % 1024) / 512.0 - 1.0);
        y[i] = static_cast<float>((i / 1024) / 512.0 - 1.0);
    }
    const Polygon square{"square, n past the capacity", {-0.5, 0.5, 0.5, -0.5},
                         {-0.5, -0.5, 0.5, 0.5}};
    const std::vector<double> p = square.column_major();
    compare(all, square.name, n, x.data(), y.data(), square.m(), p.data());
}

// The block code lets a point at or left of an edge's sure_left bound cross
// without computing xc, and the monotone chains one at or left of the bound
// of a piece's edges (sure_left_of_edges); each bound must be at or left of
// xc for every py the edge spans.  Checked directly on many edges and
// heights, the ends of the span and their float neighbours included.
// Returns the violations.
std::int64_t check_sure_left(std::int64_t &claimed, std::int64_t &claimed_sets) {
    std::int64_t violations = 0;
    claimed = 0;
    claimed_sets = 0;
    for (int trial = 0; trial < 200000; ++trial) {
        const double scale = std::pow(2.0, uniform(-70, 70));
        const double offset = pick(2) ? 0.0 : scale * std::pow(2.0, uniform(0, 24));
        const double poly[4] = {offset + scale * uniform(-1, 1), offset + scale * uniform(-1, 1),
                                scale * uniform(-1, 1), scale * uniform(-1, 1)};
        vartelon::Edge e[2];
        const vartelon::Outline o = vartelon::prepare_edges(2, poly, e);
        for (std::int32_t k = 0; k < o.count; ++k) {
            // The bound of the edge alone as a set of edges (the monotone
            // chains' bound of a piece), its tightest case.
            const float set_bound =
                vartelon::sure_left_claimable(e[k].x1, e[k].x2, e[k].dx, e[k].dy, e[k].ylo,
                                              e[k].yhi)
                    ? vartelon::sure_left_of_edges(std::min(e[k].x1, e[k].x2), std::fabs(e[k].dx))
                    : std::nanf("");
            if (!std::isnan(set_bound)) ++claimed_sets;
            if ((std::isnan(e[k].sure_left) && std::isnan(set_bound)) || e[k].dx == 0) continue;
            if (!std::isnan(e[k].sure_left)) ++claimed;
            const float ends[2] = {e[k].ylo, e[k].yhi};
            for (int j = 0; j < 16; ++j) {
                float py;
                if (j < 6)
                    py = j % 3 == 0 ? ends[j / 3] : (j % 3 == 1 ? up(ends[j / 3]) : down(ends[j / 3]));
                else
                    py = static_cast<float>(uniform(e[k].ylo, e[k].yhi));
                if (!vartelon::spans(e[k], py)) continue;
                const float xc = vartelon::crossing_abscissa(py, e[k].x1, e[k].y1, e[k].dx, e[k].dy);
                if (!std::isnan(e[k].sure_left) && !(e[k].sure_left <= xc)) {
                    if (violations < 5)
                        std::printf("SURE-LEFT VIOLATION edge (%a, %a) d (%a, %a): py %a xc %a bound %a\n",
                                    e[k].x1, e[k].y1, e[k].dx, e[k].dy, py, xc, e[k].sure_left);
                    ++violations;
                }
                if (!std::isnan(set_bound) && !(set_bound <= xc && set_bound <= e[k].xhi)) {
                    if (violations < 5)
                        std::printf("SET SURE-LEFT VIOLATION edge (%a, %a) d (%a, %a): py %a xc %a bound %a\n",
                                    e[k].x1, e[k].y1, e[k].dx, e[k].dy, py, xc, set_bound);
                    ++violations;
                }
            }
        }
    }
    return violations;
}

// The point blocks decide a lane by an estimate of its side against an
// edge where that lies beyond a margin: below -margin it must cross, above
// +margin it must not.  Checked directly against the plain rule on many
// edges and heights, with points on the rounded abscissa and a few float
// steps either side, where the estimate is least sure.  With the margin
// scaled by `scale` < 1 the check must find violations, or it could not
// see a margin too small.  `Check` forms the estimate: check.edge(e, rng)
// once per edge, then check.margin(py, rng) and check.side(px, py).
// Returns the violations; `decided` counts the decisions checked.
template <class Check>
std::int64_t check_margin(const char *what, std::uint64_t seed, float scale,
                          std::int64_t &decided) {
    std::int64_t violations = 0;
    decided = 0;
    std::mt19937_64 local(seed);  // the same edges at every scale
    auto draw = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(local);
    };
    for (int trial = 0; trial < 100000; ++trial) {
        const double size = std::pow(2.0, draw(-60, 58));
        const double offset = local() % 2 ? 0.0 : size * std::pow(2.0, draw(0, 24));
        const double poly[4] = {offset + size * draw(-1, 1), offset + size * draw(-1, 1),
                                size * draw(-1, 1), size * draw(-1, 1)};
        vartelon::Edge e[2];
        const vartelon::Outline o = vartelon::prepare_edges(2, poly, e);
        const float vx[2] = {static_cast<float>(poly[0]), static_cast<float>(poly[1])};
        const float vy[2] = {static_cast<float>(poly[2]), static_cast<float>(poly[3])};
        for (std::int32_t k = 0; k < o.count; ++k) {
            if (!std::isfinite(e[k].margin)) continue;
            // Edge k runs from vertex 1 - k to vertex k (the first edge
            // closes the outline).
            const float x1 = vx[1 - k], y1 = vy[1 - k], x2 = vx[k], y2 = vy[k];
            Check check;
            check.edge(e[k], local);
            for (int j = 0; j < 8; ++j) {
                const float py = j == 0 ? e[k].yhi : (j == 1 ? down(e[k].yhi) :
                                 static_cast<float>(draw(e[k].ylo, e[k].yhi)));
                if (!vartelon::spans(e[k], py)) continue;
                const float margin = check.margin(py, local) * scale;
                if (!std::isfinite(margin)) continue;
                const float xc = vartelon::crossing_abscissa(py, e[k].x1, e[k].y1, e[k].dx, e[k].dy);
                float px = xc;
                for (int step = 0; step < 3; ++step) px = down(px);
                for (int step = 0; step < 7; ++step, px = up(px)) {
                    const float side = check.side(px, py);
                    const bool claims_cross = side < -margin;
                    const bool claims_clear = side > margin;
                    if (!claims_cross && !claims_clear) continue;
                    ++decided;
                    if (claims_cross != vartelon::edge_crosses(px, py, x1, y1, x2, y2)) {
                        if (scale == 1 && violations < 5)
                            std::printf("%s VIOLATION edge (%a, %a) d (%a, %a): "
                                        "(%a, %a) side %a margin %a\n", what,
                                        e[k].x1, e[k].y1, e[k].dx, e[k].dy, px, py, side, margin);
                        ++violations;
                    }
                }
            }
        }
    }
    return violations;
}

// side_estimate against the edge's margin.
struct SideCheck {
    const vartelon::Edge *e = nullptr;
    void edge(const vartelon::Edge &edge, std::mt19937_64 &) { e = &edge; }
    float margin(float, std::mt19937_64 &) const { return e->margin; }
    float side(float px, float py) const { return vartelon::side_estimate(*e, px, py); }
};

// layer_estimate (or layer_estimate_fused, the AVX2 width's form) from a
// base height in the span or anywhere near or far of it, against
// layer_margin for a reach at or above the point's distance from the base.
template <bool fused>
struct LayerCheck {
    const vartelon::Edge *e = nullptr;
    float base = 0, line = 0;
    void edge(const vartelon::Edge &edge, std::mt19937_64 &rng) {
        e = &edge;
        const double height = static_cast<double>(edge.yhi) - edge.ylo;
        base = static_cast<float>(
            rng() % 3 == 0 ? edge.ylo
                           : edge.ylo + height * std::uniform_real_distribution<double>(-4, 5)(rng));
        line = vartelon::line_at(edge, base);
    }
    float margin(float py, std::mt19937_64 &rng) const {
        const double reach = std::fabs(static_cast<double>(py) - base) *
                             std::uniform_real_distribution<double>(1, 2)(rng);
        return vartelon::layer_margin(*e, reach);
    }
    float side(float px, float py) const {
        return fused ? vartelon::layer_estimate_fused(e->slope, line, base, px, py)
                     : vartelon::layer_estimate(e->slope, line, base, px, py);
    }
};

std::int64_t check_side_margin(float scale, std::int64_t &decided) {
    return check_margin<SideCheck>("SIDE-MARGIN", 987654321, scale, decided);
}
std::int64_t check_layer_margin(float scale, std::int64_t &decided) {
    return check_margin<LayerCheck<false>>("LAYER-MARGIN", 123456789, scale, decided);
}
std::int64_t check_fused_layer_margin(float scale, std::int64_t &decided) {
    return check_margin<LayerCheck<true>>("FUSED-LAYER-MARGIN", 123456789, scale, decided);
}

// The dispatched width is the widest this CPU runs.  Returns the failures.
int check_dispatched_width() {
    int failures = 0;
    const vartelon::SimdWidth &dispatched = vartelon::dispatched_width();
    if (!dispatched.supported()) ++failures;
    for (int v = 0; v < vartelon::simd_width_count; ++v) {
        const vartelon::SimdWidth &w = vartelon::simd_widths[v];
        if (w.supported() && w.lanes > dispatched.lanes) {
            std::printf("DISPATCHED WIDTH %s, but this CPU runs %s\n", dispatched.name, w.name);
            ++failures;
        }
    }
    if (&vartelon::dispatched_width() != &dispatched) ++failures;  // kept
    std::printf("dispatched width: %s, the widest supported, %d failures\n", dispatched.name,
                failures);
    return failures;
}

// The cells of sure parity built at every supported width (their edges'
// columns are found in vectors where the width has them) must be the cells
// of the scalar form, state for state, for every outline and grid side,
// with the table's sure-left bounds and without.  Returns the number of
// grids that differ.
std::int64_t check_cell_widths(const std::vector<Polygon> &polys, std::int64_t &grids) {
    std::int64_t differing = 0;
    for (const Polygon &poly : polys) {
        if (poly.m() == 0) continue;
        const std::vector<double> p = poly.column_major();
        std::vector<vartelon::Edge> edges(static_cast<std::size_t>(poly.m()) + 1);
        for (const bool bounded : {false, true}) {
            const vartelon::Outline o =
                bounded ? vartelon::prepare_edges(poly.m(), p.data(), edges.data())
                        : vartelon::prepare_edges_unbounded(poly.m(), p.data(), edges.data());
            for (const std::int32_t side : {7, 64, 300}) {
                const vartelon::SureCells plain(edges.data(), o, side, side, -1, 1);
                for (int v = 0; v < vartelon::simd_width_count; ++v) {
                    const vartelon::SimdWidth &w = vartelon::simd_widths[v];
                    if (!w.supported()) continue;
                    const vartelon::SureCells cells(edges.data(), o, side, side, -1, w.lanes);
                    ++grids;
                    const std::int64_t count =
                        std::int64_t{plain.rows.count} * plain.cols.count + 1;
                    if (cells.complete != plain.complete ||
                        (plain.complete &&
                         !std::equal(plain.state.data, plain.state.data + count, cells.state.data)))
                        ++differing;
                }
            }
        }
    }
    return differing;
}

}  // namespace

// Points spread evenly over the outline's frame: the cells of sure parity
// leave only those near the outline.
// The table of a long outline (several MiB, written with streaming stores
// four edges at a time) against the edge-by-edge table of the same outline:
// the same edges in the same slots, each geometric value bit for bit, the
// unbounded values where the blocks' bounds are not formed, and the same
// summary.  Horizontal edges and NaN vertices along it make the four-edge
// steps give way to single edges here and there, and a lone edge or three
// leave the steps out of step with the vertices.  Returns the differences.
std::int64_t check_long_table(std::int64_t &edges_checked) {
    Polygon p = random_polygon(100000, 1.0);
    for (std::size_t k = 0; k < p.xs.size(); k += 997) p.xs[k] = qnan;
    for (std::size_t k = 5; k < p.ys.size(); k += 89) p.ys[k] = p.ys[k - 1];
    for (std::size_t k = 7; k < p.ys.size(); k += 4099) p.ys[k] = HUGE_VAL;
    const std::int32_t m = p.m();
    const std::vector<double> poly = p.column_major();
    std::vector<vartelon::Edge> fast(static_cast<std::size_t>(m)), plain(fast.size());
    const vartelon::Outline a = vartelon::prepare_edges_unbounded(m, poly.data(), fast.data());
    const vartelon::Outline b = vartelon::prepare_edges(m, poly.data(), plain.data());
    const auto same = [](float u, float v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    std::int64_t differences = 0;
    if (a.count != b.count || !same(a.ylo_min, b.ylo_min) || !same(a.yhi_max, b.yhi_max) ||
        !(a.finite_lo == b.finite_lo) || !(a.finite_hi == b.finite_hi))
        ++differences;
    for (std::int32_t k = 0; k < std::min(a.count, b.count); ++k) {
        const vartelon::Edge &f = fast[k], &e = plain[k];
        const bool geometry = same(f.ylo, e.ylo) && same(f.yhi, e.yhi) && same(f.xhi, e.xhi) &&
                              same(f.x1, e.x1) && same(f.y1, e.y1) && same(f.dx, e.dx) &&
                              same(f.dy, e.dy) && same(f.x2, e.x2) && same(f.y2, e.y2);
        const bool unbounded = same(f.slope, 0.0f) && same(f.margin, inf) &&
                               (e.x1 == e.x2 ? same(f.sure_left, e.xhi)
                                             : std::isnan(f.sure_left));
        differences += geometry && unbounded ? 0 : 1;
    }
    edges_checked = a.count;
    return differences;
}

Points frame_points(const Polygon &poly, std::int32_t count) {
    double lo_x = HUGE_VAL, hi_x = -HUGE_VAL, lo_y = HUGE_VAL, hi_y = -HUGE_VAL;
    for (std::int32_t k = 0; k < poly.m(); ++k) {
        lo_x = std::min(lo_x, poly.xs[k]);
        hi_x = std::max(hi_x, poly.xs[k]);
        lo_y = std::min(lo_y, poly.ys[k]);
        hi_y = std::max(hi_y, poly.ys[k]);
    }
    Points pts;
    while (pts.size() < count)
        pts.add(static_cast<float>(uniform(lo_x, hi_x)), static_cast<float>(uniform(lo_y, hi_y)));
    return pts;
}

// Outlines that a horizontal line crosses hundreds of times, where the
// automatic choice takes the slab thresholds: stars, a jagged star, and a
// random self-intersecting outline whose edges change order from height to
// height.
std::vector<Polygon> crowded_polygons() {
    std::vector<Polygon> out;
    out.push_back(regular("star m=4096", 4096, 0.5));
    Polygon jagged = regular("jagged star m=6000", 6000, 0.6);
    for (std::size_t k = 0; k < jagged.xs.size(); ++k) {
        const double r = uniform(0.7, 1.3);
        jagged.xs[k] *= r;
        jagged.ys[k] *= r;
    }
    out.push_back(jagged);
    out.push_back(random_polygon(1500, 1.0));
    out.push_back(scaled(regular("star m=2048", 2048, 0.9), 1e-30));
    return out;
}

int main(int argc, char **argv) {
    // --slabs-only: the slab paths alone (the builds with a slab fault).
    // --emulated: every path and outline, with smaller point sets (under an
    // instruction-set emulator the plain rule on the crowded outlines would
    // dominate); the crowded sets keep enough points for the automatic
    // choice to take the slab thresholds.
    // --layers-only: the blocks and the index at each SIMD width alone (the
    // builds with a layer fault).
    bool slabs_only = false, layers_only = false, emulated = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--slabs-only") {
            slabs_only = true;
        } else if (arg == "--layers-only") {
            layers_only = true;
        } else if (arg == "--emulated") {
            emulated = true;
        } else {
            std::fprintf(stderr, "usage: %s [--slabs-only | --layers-only] [--emulated]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Path> all = paths(slabs_only, layers_only);
    std::vector<Polygon> polys = polygons();
    for (const Polygon &poly : polys) {
        // Every n from 0 to 70 covers every block tail of every width.
        const Points small = adversarial_points(poly, 70);
        for (std::int32_t n = 0; n <= 70; ++n) check(all, poly, small, n);
        // Larger sets: full blocks, long runs, many bands.
        const std::int32_t large = poly.m() > 500 ? 3000 : (emulated ? 5000 : 20000);
        const Points big = adversarial_points(poly, large);
        check(all, poly, big, large);
        const Points sparse = sparse_runs(poly, large);
        check(all, poly, sparse, large);
    }
    for (const Polygon &poly : crowded_polygons()) {
        const std::int32_t crowd = emulated ? 8192 : 40000;
        check(all, poly, adversarial_points(poly, crowd), crowd);
        check(all, poly, sparse_runs(poly, crowd), crowd);
        polys.push_back(poly);
    }
    // A circle of many short edges, where the automatic choice takes the
    // monotone chains for the points near it.
    {
        const Polygon fine = regular("fine circle m=32768", 32768, 1.0);
        const std::int32_t spread = emulated ? 8192 : 20000;
        check(all, fine, frame_points(fine, spread), spread);
        check(all, fine, adversarial_points(fine, 3000), 3000);
        polys.push_back(fine);
    }
    check_capacity(all);
    std::int64_t claimed = 0;
    std::int64_t claimed_sets = 0;
    const std::int64_t violations = check_sure_left(claimed, claimed_sets);
    std::printf("sure-left bound: %lld edges with a bound, %lld with a bound as a set, "
                "%lld violations\n",
                static_cast<long long>(claimed), static_cast<long long>(claimed_sets),
                static_cast<long long>(violations));
    std::int64_t decided = 0;
    const std::int64_t margin_violations = check_side_margin(1.0f, decided);
    std::printf("side margin: %lld decisions, %lld violations\n",
                static_cast<long long>(decided), static_cast<long long>(margin_violations));
    std::int64_t layer_decided = 0;
    const std::int64_t layer_violations = check_layer_margin(1.0f, layer_decided);
    std::printf("layer margin: %lld decisions, %lld violations\n",
                static_cast<long long>(layer_decided), static_cast<long long>(layer_violations));
    std::int64_t fused_decided = 0;
    const std::int64_t fused_violations = check_fused_layer_margin(1.0f, fused_decided);
    std::printf("fused layer margin: %lld decisions, %lld violations\n",
                static_cast<long long>(fused_decided), static_cast<long long>(fused_violations));
    // Injected faults: margins too small must be caught.
    std::int64_t faults_missed = 0;
    for (const float scale : {0.0f, 0x1p-4f}) {
        std::int64_t faulty_decided = 0;
        const std::int64_t caught = check_side_margin(scale, faulty_decided);
        std::printf("side margin x %g (injected fault): %lld violations found\n",
                    static_cast<double>(scale), static_cast<long long>(caught));
        if (caught == 0) ++faults_missed;
        const std::int64_t caught_layer = check_layer_margin(scale, faulty_decided);
        std::printf("layer margin x %g (injected fault): %lld violations found\n",
                    static_cast<double>(scale), static_cast<long long>(caught_layer));
        if (caught_layer == 0) ++faults_missed;
        const std::int64_t caught_fused = check_fused_layer_margin(scale, faulty_decided);
        std::printf("fused layer margin x %g (injected fault): %lld violations found\n",
                    static_cast<double>(scale), static_cast<long long>(caught_fused));
        if (caught_fused == 0) ++faults_missed;
    }
    std::int64_t long_edges = 0;
    const std::int64_t table_differences = check_long_table(long_edges);
    std::printf("long outline's table: %lld edges, %lld differ from the edge-by-edge table\n",
                static_cast<long long>(long_edges), static_cast<long long>(table_differences));
    const int width_failures = check_dispatched_width();
    std::int64_t cell_grids = 0;
    const std::int64_t cell_differences = check_cell_widths(polys, cell_grids);
    std::printf("sure cells at every width: %lld grids, %lld differ from the scalar form\n",
                static_cast<long long>(cell_grids), static_cast<long long>(cell_differences));
    std::int64_t total_mismatches = 0, total_bad = 0, wrong_paths = 0;
    for (const Path &path : all) {
        std::printf("%-40s cases %6lld  points %10lld  mismatches %lld  bad bytes %lld  took %s\n",
                    path.name.c_str(), static_cast<long long>(path.cases),
                    static_cast<long long>(path.points), static_cast<long long>(path.mismatches),
                    static_cast<long long>(path.bad_bytes), path_names(path.reached).c_str());
        if (path.fault) {
            if (path.mismatches == 0) {
                std::printf("FAULT NOT CAUGHT %s\n", path.name.c_str());
                ++faults_missed;
            }
            continue;
        }
        total_mismatches += path.mismatches;
        total_bad += path.bad_bytes;
        const unsigned missed = path.must_reach & ~path.reached;
        const unsigned stray = path.must_avoid & path.reached;
        if (missed != 0 || stray != 0) {
            std::printf("WRONG PATHS %s: never took %s, took %s\n", path.name.c_str(),
                        path_names(missed).c_str(), path_names(stray).c_str());
            ++wrong_paths;
        }
    }
    std::printf("paths not taken as intended: %lld\n", static_cast<long long>(wrong_paths));
    std::printf("polygons %zu, paths %zu: %lld mismatches, %lld bad bytes\n", polys.size(),
                all.size(), static_cast<long long>(total_mismatches),
                static_cast<long long>(total_bad));
    const bool ok = total_mismatches == 0 && total_bad == 0 && violations == 0 &&
                    wrong_paths == 0 && margin_violations == 0 && layer_violations == 0 &&
                    fused_violations == 0 &&
                    faults_missed == 0 && width_failures == 0 && cell_differences == 0 &&
                    table_differences == 0;
    return ok ? 0 : 1;
}
