#include "render/quantizer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace talvinor {
namespace {

// k-means rounds at most (they stop once no cell changes colour). On the quality frames 8
// rounds left the dithered 16-colour photo 3 % above the best peer; 20 bring it within 1.05.
constexpr int kRefineRounds = 20;

struct Point {
  double c[3];  // the cell's mean colour
  double weight;
};

// A group of points: order[begin, end), with the sums its squared error follows from.
struct Box {
  std::uint32_t begin = 0, end = 0;
  double weight = 0;
  double sum[3] = {0, 0, 0};
  double squares = 0;  // sum of weight * |c| ** 2
  double error() const {
    if (weight <= 0) return 0;
    return squares - (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]) / weight;
  }
};

Box box_of(const std::vector<Point>& points, const std::uint32_t* order, std::uint32_t begin,
           std::uint32_t end) {
  Box box;
  box.begin = begin;
  box.end = end;
  for (std::uint32_t i = begin; i < end; ++i) {
    const Point& p = points[order[i]];
    box.weight += p.weight;
    for (int c = 0; c < 3; ++c) {
      box.sum[c] += p.weight * p.c[c];
      box.squares += p.weight * p.c[c] * p.c[c];
    }
  }
  return box;
}

void sort_along(const std::vector<Point>& points, std::uint32_t* order, const Box& box, int axis) {
  // Ties go by the point's index, so the order is the same whatever the sort does with equals.
  std::sort(order + box.begin, order + box.end, [&](std::uint32_t a, std::uint32_t b) {
    const double ca = points[a].c[axis];
    const double cb = points[b].c[axis];
    return ca < cb || (ca == cb && a < b);
  });
}

// Where to cut the box along axis, sorted so: the count of points that go left, and the sum of
// |sum| ** 2 / weight over the two halves (the larger, the lower the error left).
std::uint32_t best_cut(const std::vector<Point>& points, const std::uint32_t* order, const Box& box,
                       double& gain) {
  double left_weight = 0;
  double left[3] = {0, 0, 0};
  gain = -1;
  std::uint32_t cut = 0;
  for (std::uint32_t i = box.begin; i + 1 < box.end; ++i) {
    const Point& p = points[order[i]];
    left_weight += p.weight;
    for (int c = 0; c < 3; ++c) left[c] += p.weight * p.c[c];
    const double right_weight = box.weight - left_weight;
    if (right_weight <= 0) break;
    double g = 0;
    for (int c = 0; c < 3; ++c) {
      const double r = box.sum[c] - left[c];
      g += left[c] * left[c] / left_weight + r * r / right_weight;
    }
    if (g > gain) {
      gain = g;
      cut = i + 1 - box.begin;
    }
  }
  return cut;
}

// Cuts the histogram's points into at most n boxes, the box of greatest error first.
std::vector<Box> cut_boxes(const std::vector<Point>& points, std::uint32_t* order,
                           std::uint16_t n) {
  std::vector<Box> boxes;
  boxes.reserve(n);
  boxes.push_back(box_of(points, order, 0, static_cast<std::uint32_t>(points.size())));
  while (boxes.size() < n) {
    std::size_t worst = boxes.size();
    double worst_error = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const double e = boxes[b].error();
      if (boxes[b].end - boxes[b].begin >= 2 && e > worst_error) {
        worst = b;
        worst_error = e;
      }
    }
    if (worst == boxes.size()) break;  // every box holds one point, or one colour
    const Box box = boxes[worst];
    int best_axis = 0;
    double best_gain = -1;
    for (int axis = 0; axis < 3; ++axis) {
      sort_along(points, order, box, axis);
      double gain = 0;
      static_cast<void>(best_cut(points, order, box, gain));
      if (gain > best_gain) {
        best_gain = gain;
        best_axis = axis;
      }
    }
    sort_along(points, order, box, best_axis);
    double gain = 0;
    const std::uint32_t cut = best_cut(points, order, box, gain);
    boxes[worst] = box_of(points, order, box.begin, box.begin + cut);
    boxes.push_back(box_of(points, order, box.begin + cut, box.end));
  }
  return boxes;
}

std::uint32_t nearest_center(const double* point, const std::vector<double>& centers,
                             std::uint32_t k) {
  std::uint32_t best = 0;
  double best_distance = INFINITY;
  for (std::uint32_t j = 0; j < k; ++j) {
    const double dr = point[0] - centers[3 * j];
    const double dg = point[1] - centers[3 * j + 1];
    const double db = point[2] - centers[3 * j + 2];
    const double d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best_distance = d;
      best = j;
    }
  }
  return best;
}

// Rounds of k-means over the points: each centre moves to the weighted mean of the points
// nearest to it. A centre that no point is nearest to stays where it is.
void refine(const std::vector<Point>& points, std::vector<double>& centers, std::uint32_t k) {
  std::vector<double> sums(4 * k);
  std::vector<std::uint32_t> nearest(points.size(), ~0u);
  for (int round = 0; round < kRefineRounds; ++round) {
    std::fill(sums.begin(), sums.end(), 0.0);
    bool moved = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point& p = points[i];
      const std::uint32_t j = nearest_center(p.c, centers, k);
      moved = moved || j != nearest[i];
      nearest[i] = j;
      for (std::uint32_t c = 0; c < 3; ++c) sums[4 * j + c] += p.weight * p.c[c];
      sums[4 * j + 3] += p.weight;
    }
    if (!moved) break;
    for (std::uint32_t j = 0; j < k; ++j) {
      if (sums[4 * j + 3] <= 0) continue;
      for (std::uint32_t c = 0; c < 3; ++c) centers[3 * j + c] = sums[4 * j + c] / sums[4 * j + 3];
    }
  }
}

std::uint8_t channel_byte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

std::uint16_t quantize_or_throw(const Histogram& histogram, std::uint16_t n,
                                std::uint8_t* palette) {
  assert(n >= 2 && n <= 256);
  const std::uint32_t size = histogram.size();
  if (size == 0) return 0;
  std::vector<Point> points(size);
  std::vector<std::uint32_t> order(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    for (int c = 0; c < 3; ++c) points[i].c[c] = histogram.mean(i, c);
    points[i].weight = histogram.entry(i).count;
    order[i] = i;
  }
  const std::vector<Box> boxes = cut_boxes(points, order.data(), n);
  const auto k = static_cast<std::uint32_t>(boxes.size());
  std::vector<double> centers(3 * k);
  for (std::uint32_t j = 0; j < k; ++j) {
    for (std::uint32_t c = 0; c < 3; ++c) centers[3 * j + c] = boxes[j].sum[c] / boxes[j].weight;
  }
  refine(points, centers, k);
  for (std::uint32_t j = 0; j < k; ++j) {
    for (std::uint32_t c = 0; c < 3; ++c) palette[3 * j + c] = channel_byte(centers[3 * j + c]);
  }
  return static_cast<std::uint16_t>(k);
}

}  // namespace

std::uint16_t quantize(const Histogram& histogram, std::uint16_t n, std::uint8_t* palette) {
  try {
    return quantize_or_throw(histogram, n, palette);
  } catch (const std::bad_alloc&) {
    return 0;  // the work space is a few hundred KiB at most
  }
}

}  // namespace talvinor
