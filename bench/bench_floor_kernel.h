// SPDX-License-Identifier: Apache-2.0
// The read-count floor's loop, written once over a small kit of lane
// operations (fk...: kFloorLanes floats a register, FV and IV vectors, the
// reads) that each form's file defines before including this inside its own
// namespace: bench_floor_avx2.cpp (eight lanes), bench_floor_avx512.cpp
// (sixteen, AVX-512, with scalar loads or hardware gathers) and
// bench_floor_x16emu.cpp (the sixteen-lane form on pairs of AVX2 registers,
// which checks that form's reads against the eight-lane one bit for bit).
//
// Per pixel every form does the same reads at the same places and sums them
// in the same order, so every form writes the same bits.

static void floorKernel(const float* linear, const float* levels, int w, int h, const std::vector<FloorStage>& plan,
                        int first, int step, const float* turnC, const float* turnS, float* out)
{
    const FV lane = fkIota();
    const IV zero = fkSet1I(0);
    const IV maxX = fkSet1I(w - 1);
    const IV maxY = fkSet1I(h - 1);
    const IV rowPitch = fkSet1I(w * 3);
    const FV cx = fkSet1(static_cast<float>(w) * 0.5f);
    const FV cy = fkSet1(static_cast<float>(h) * 0.5f);
    const float inv = 1.0f / static_cast<float>(floorReads(plan));
    alignas(64) float rgb[kFloorLanes * 3];
    alignas(64) int q[kFloorLanes];
    // A bilinear read of a level (or the streak's four texels along the row)
    // at (fx, fy), as the model makes it: two rows of neighbouring texels, in
    // sixteen-byte loads transposed to lanes, every float summed.
    auto levelRead = [&](const FloorStage& s, const FloorLevel& L, FV fx, FV fy, FV& accR, FV& accG, FV& accB) {
        const int n = s.chans;
        const FV zeroF = fkSet1(0.0f);
        IV col, v0;
        IV v1;
        if (s.alongX) {
            const FV u1 = fkMin(fkMax(fkSub(fkMul(fkAdd(fx, fkSet1(0.5f)), fkSet1(L.scale * 0.5f)), fkSet1(0.5f)), zeroF),
                                fkSet1(static_cast<float>((L.w + 1) / 2 - 1)));
            const FV v = fkMin(fkMax(fy, zeroF), fkSet1(static_cast<float>(L.h - 1)));
            col = fkMulI(fkTrunc(fkFloor(u1)), fkSet1I(2 * n));
            v0 = fkTrunc(fkFloor(v));
        } else {
            const FV u = fkMin(fkMax(fkSub(fkMul(fkAdd(fx, fkSet1(0.5f)), fkSet1(L.scale)), fkSet1(0.5f)), zeroF),
                               fkSet1(static_cast<float>(L.w - 1)));
            const FV v = fkMin(fkMax(fkSub(fkMul(fkAdd(fy, fkSet1(0.5f)), fkSet1(L.scaleY)), fkSet1(0.5f)), zeroF),
                               fkSet1(static_cast<float>(L.h - 1)));
            col = fkMulI(fkTrunc(fkFloor(u)), fkSet1I(n));
            v0 = fkTrunc(fkFloor(v));
        }
        v1 = fkMinI(fkAddI(v0, fkSet1I(1)), fkSet1I(L.h - 1));
        const IV rowPitchN = fkSet1I(L.pitch * n);
        const int loads = s.alongX ? (n == 1 ? 1 : 3) : (n > 4 ? 5 : n > 1 ? 2 : 1);
        for (const IV v : {v0, v1}) {
            const IV row = fkAddI(fkAddI(fkSet1I(L.off), fkMulI(v, rowPitchN)), col);
            fkStoreIdx(q, row);
            for (int g = 0; g < loads; ++g) {
                FV a, b, c, d;
                fkLoad4(levels + g * 4, row, q, a, b, c, d);
                accR = fkAdd(accR, fkAdd(a, d));
                accG = fkAdd(accG, b);
                accB = fkAdd(accB, c);
            }
        }
    };
    for (int y = first; y < h; y += step) {
        float* row = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3;
        const FV py = fkSet1(static_cast<float>(y));
        for (int x0 = 0; x0 < w; x0 += kFloorLanes) {
            const FV px = fkAdd(fkSet1(static_cast<float>(x0)), lane);
            // Each pixel's turn, (x + 37 y) mod 1024, whatever group it is in.
            const int t = (x0 + y * 37) & 1023;
            const FV cj = fkLoadU(turnC + t);
            const FV sj = fkLoadU(turnS + t);
            FV accR = fkSet1(0.0f), accG = accR, accB = accR;
            for (const FloorStage& s : plan) {
                FV ox = px, oy = py;
                if (s.fixed) {
                    ox = fkSet1(0.0f);
                    oy = ox;
                } else if (s.mirrored) {
                    const FV k = fkSet1(1.0f / s.scale);
                    ox = fkFMAdd(fkSub(px, cx), k, cx);
                    oy = fkFMAdd(fkSub(py, cy), k, cy);
                }
                const std::size_t n = s.dx.size();
                if (!s.turned) {
                    // Offsets the same for every lane: the row is one clamp, the
                    // column an integer add.
                    const IV pxi = s.fixed ? zero : fkNear(px);
                    for (std::size_t i = 0; i < n; ++i) {
                        const FloorTap tap = s.taps.empty() ? FloorTap{} : s.taps[i];
                        // The streak's level rows are the pixel's own.
                        const FV ly = s.levelDy ? fkAdd(oy, fkSet1(s.dy[i])) : oy;
                        if (tap.lo >= 0)
                            levelRead(s, s.levels[static_cast<std::size_t>(tap.lo)], fkAdd(ox, fkSet1(s.dx[i])), ly,
                                      accR, accG, accB);
                        if (tap.hi >= 0)
                            levelRead(s, s.levels[static_cast<std::size_t>(tap.hi)], fkAdd(ox, fkSet1(s.dx[i])), ly,
                                      accR, accG, accB);
                        if (!tap.src)
                            continue;
                        const int iy = std::clamp((s.fixed ? 0 : y) + s.iy[i], 0, h - 1);
                        const IV ix = fkMinI(fkMaxI(fkAddI(pxi, fkSet1I(s.ix[i])), zero), maxX);
                        const float* base = linear + static_cast<std::size_t>(iy) * static_cast<std::size_t>(w) * 3;
                        const IV idx = fkAddI(ix, fkAddI(ix, ix));
                        FV r, g, b;
                        fkReadRGB(base, idx, r, g, b);
                        accR = fkAdd(accR, r);
                        accG = fkAdd(accG, g);
                        accB = fkAdd(accB, b);
                    }
                    continue;
                }
                const FV cax = fkMul(fkSet1(s.ca), cj);
                const FV cay = fkMul(fkSet1(s.ca), sj);
                auto index = [&](FV fx, FV fy) {
                    const IV ix = fkMinI(fkMaxI(fkNear(fx), zero), maxX);
                    const IV iy = fkMinI(fkMaxI(fkNear(fy), zero), maxY);
                    return fkAddI(fkMulI(iy, rowPitch), fkAddI(ix, fkAddI(ix, ix)));
                };
                for (std::size_t i = 0; i < n; ++i) {
                    const FV dx = fkSet1(s.dx[i]);
                    const FV dy = fkSet1(s.dy[i]);
                    const FV fx = fkAdd(ox, fkFMSub(dx, cj, fkMul(dy, sj)));
                    const FV fy = fkAdd(oy, fkFMAdd(dx, sj, fkMul(dy, cj)));
                    const FloorTap tap = s.taps.empty() ? FloorTap{} : s.taps[i];
                    if (tap.lo >= 0)
                        levelRead(s, s.levels[static_cast<std::size_t>(tap.lo)], fx, fy, accR, accG, accB);
                    if (tap.hi >= 0)
                        levelRead(s, s.levels[static_cast<std::size_t>(tap.hi)], fx, fy, accR, accG, accB);
                    if (tap.box) {
                        const FloorLevel& B = s.boxGrid;
                        auto texel = [&](FV bx, FV by) {
                            const FV u = fkFloor(fkMul(fkAdd(bx, fkSet1(0.5f)), fkSet1(B.scale)));
                            const FV v = fkFloor(fkMul(fkAdd(by, fkSet1(0.5f)), fkSet1(B.scaleY)));
                            const IV ix = fkTrunc(fkMin(fkMax(u, fkSet1(0.0f)), fkSet1(static_cast<float>(B.w - 1))));
                            const IV iy = fkTrunc(fkMin(fkMax(v, fkSet1(0.0f)), fkSet1(static_cast<float>(B.h - 1))));
                            return fkAddI(fkSet1I(B.off), fkMulI(fkAddI(fkMulI(iy, fkSet1I(B.pitch)), ix), fkSet1I(4)));
                        };
                        // A texel is colour x boost, the boost: a channel and its
                        // boost from the texel where the colour split puts it.
                        auto read = [&](IV at, FV& a, FV& b, FV& c, FV& d) {
                            fkStoreIdx(q, at);
                            fkLoad4(levels, at, q, a, b, c, d);
                        };
                        FV a, b, c, d;
                        read(texel(fx, fy), a, b, c, d);
                        if (s.ca != 0.0f) {
                            accG = fkAdd(accG, fkAdd(b, d));
                            read(texel(fkAdd(fx, cax), fkAdd(fy, cay)), a, b, c, d);
                            accR = fkAdd(accR, fkAdd(a, d));
                            read(texel(fkSub(fx, cax), fkSub(fy, cay)), a, b, c, d);
                            accB = fkAdd(accB, fkAdd(c, d));
                        } else {
                            accR = fkAdd(accR, fkAdd(a, d));
                            accG = fkAdd(accG, b);
                            accB = fkAdd(accB, c);
                        }
                    }
                    if (!tap.src)
                        continue;
                    if (s.ca != 0.0f) {
                        // Red further out, blue further in, green in place: three pixels.
                        accR = fkAdd(accR, fkReadChannel(linear, index(fkAdd(fx, cax), fkAdd(fy, cay))));
                        accG = fkAdd(accG, fkReadChannel(linear + 1, index(fx, fy)));
                        accB = fkAdd(accB, fkReadChannel(linear + 2, index(fkSub(fx, cax), fkSub(fy, cay))));
                        continue;
                    }
                    FV r, g, b;
                    fkReadRGB(linear, index(fx, fy), r, g, b);
                    accR = fkAdd(accR, r);
                    accG = fkAdd(accG, g);
                    accB = fkAdd(accB, b);
                }
            }
            const FV k = fkSet1(inv);
            alignas(64) float r[kFloorLanes], g[kFloorLanes], bl[kFloorLanes];
            fkStore(r, fkMul(accR, k));
            fkStore(g, fkMul(accG, k));
            fkStore(bl, fkMul(accB, k));
            const int n = std::min(kFloorLanes, w - x0);
            for (int l = 0; l < n; ++l) {
                rgb[l * 3 + 0] = r[l];
                rgb[l * 3 + 1] = g[l];
                rgb[l * 3 + 2] = bl[l];
            }
            std::copy(rgb, rgb + n * 3, row + static_cast<std::size_t>(x0) * 3);
        }
    }
}
