#!/usr/bin/python3
"""Generates src/hfloat/bessel_tables.cpp and src/hfloat/airy_tables.cpp.

The constant tables behind the hardware-float Bessel and Airy functions,
computed at high precision with mpmath and rounded once to doubles:

  * the Debye polynomial coefficients (exact rationals from their recurrence);
  * e^x K_v(x) on the K interpolation grid, its nodes and the barycentric
    weights of every window of ten nodes;
  * Y_v(x) on the Y interpolation grid;
  * the small-order and near-order-1 series polynomials of K and Y
    (Chebyshev fits of their defining functions, highest degree first);
  * the series coefficients and continued fractions of I0, I1, K0, K1;
  * the Airy continued fractions of every interval and unit-interval
    correction.

Run it with /usr/bin/python3 (python3-mpmath); the build does not run it.
"""
import sys
from fractions import Fraction

import mpmath as mp
from mpmath import mpf

mp.mp.dps = 40


def dstr(x):
    """A double literal that reads back to the nearest double of x."""
    d = float(mp.mpf(x))
    return repr(d) if d == d else "NAN"


# ---------------------------------------------------------------------------
# Debye polynomials: u_0 = 1, u_{k+1} = t^2 (1 - t^2) u_k'/2 + 1/8 int_0^t (1 - 5 s^2) u_k(s) ds
# ---------------------------------------------------------------------------

def debye_table(rows=46):
    u = {0: Fraction(1)}
    table = []
    for k in range(rows):
        row = [float(u.get(k + 2 * j, Fraction(0))) for j in range(k + 1)]
        table.append(row + [0.0] * (rows - len(row)))
        nxt = {}
        for p, c in u.items():
            if p > 0:  # t^2 (1 - t^2) p c t^(p-1) / 2
                nxt[p + 1] = nxt.get(p + 1, 0) + c * p / 2
                nxt[p + 3] = nxt.get(p + 3, 0) - c * p / 2
            # (1/8) (c t^(p+1)/(p+1) - 5 c t^(p+3)/(p+3))
            nxt[p + 1] = nxt.get(p + 1, 0) + c / (8 * (p + 1))
            nxt[p + 3] = nxt.get(p + 3, 0) - 5 * c / (8 * (p + 3))
        u = {p: c for p, c in nxt.items() if c != 0}
    return table


# ---------------------------------------------------------------------------
# Interpolation grids
# ---------------------------------------------------------------------------

def k_nodes():
    # x_j = 0.9 * 1.015^(j - 4), anchored at x_0 = 0.8479658072580506 as the
    # nodes are published (x_203 = 17.417463818254056).
    return [float(mpf('0.8479658072580506') * mpf('1.015') ** j) for j in range(204)]


def k_grid_row(r):
    mp.mp.dps = 40
    v = mpf(r - 4) / 21
    return [mp.exp(mpf(x)) * mp.besselk(v, mpf(x)) for x in k_nodes()]


def y_grid_row(r):
    mp.mp.dps = 40
    v = mpf('-0.07') + mpf(r - 4) / 28
    return [mp.bessely(v, mpf('4.5') + mpf('0.08') * (c - 4)) for c in range(153)]


def order01_task(task):
    name, a, b, m = task
    mp.mp.dps = 40
    f = {'I0': lambda x: mp.besseli(0, x) * mp.exp(-x), 'I1': lambda x: mp.besseli(1, x) * mp.exp(-x),
         'K0': lambda x: mp.besselk(0, x) * mp.exp(x), 'K1': lambda x: mp.besselk(1, x) * mp.exp(x)}[name]
    return best_cf(f, a, b, 3, m, 0)


POOL = None


def k_grid():
    nodes = k_nodes()
    values = POOL.map(k_grid_row, range(30))
    weights = []
    for s in range(195):
        w = []
        for i in range(10):
            p = mpf(1)
            for j in range(10):
                if j != i:
                    p *= mpf(nodes[s + i]) - mpf(nodes[s + j])
            w.append(1 / p)
        weights.append(w)
    return nodes, values, weights


def y_grid():
    return POOL.map(y_grid_row, range(65))


# ---------------------------------------------------------------------------
# Series polynomials
# ---------------------------------------------------------------------------

def rgamma(z):
    return mp.rgamma(z)


def sinc_correction(d):
    """(pi d / sin(pi d) - 1) / d, analytic at 0."""
    if abs(d) < mpf('1e-30'):
        return mpf(0)
    return (mp.pi * d / mp.sin(mp.pi * d) - 1) / d


def pi_over_sin(d):
    return mp.pi / mp.sin(mp.pi * d)


def poly_fit(f, a, b, degree):
    """Chebyshev fit of f on [a, b]; coefficients highest degree first."""
    coeffs, err = mp.chebyfit(f, [mpf(a), mpf(b)], degree + 1, error=True)
    return coeffs, err


def series_polynomials():
    out = {}
    fact = mp.factorial
    # K, small order: P_i(v) = (1/G(i+1-v) - 1/i!)/(v i!), Q_i(v) = (1/G(i+1+v) - 1/i!)/(v i!)
    kp, kq = [], []
    for i in range(10):
        c = 1 / fact(i)
        kp.append(poly_fit(lambda v: (rgamma(i + 1 - v) - c) / (v * fact(i)), -0.01, 0.41, 15)[0])
        kq.append(poly_fit(lambda v: (rgamma(i + 1 + v) - c) / (v * fact(i)), -0.01, 0.41, 15)[0])
    out['KSmallP'], out['KSmallQ'] = kp, kq
    # K, near order 1 (d = v - 1): with A_i = 1/((i+1)! G(i+1-d)), B_i = 1/(i! G(i+2+d)),
    # c_i = 1/(i! (i+1)!), g = (pi d/sin(pi d) - 1)/d:
    #   P'_i = -(pi/sin pi d)(A_i - c_i) - c_i g,  Q'_i = -(pi/sin pi d)(B_i - c_i) - c_i g
    kp1, kq1 = [], []
    for i in range(10):
        ci = 1 / (fact(i) * fact(i + 1))
        A = lambda d: 1 / fact(i + 1) * rgamma(i + 1 - d)
        B = lambda d: 1 / fact(i) * rgamma(i + 2 + d)
        kp1.append(poly_fit(lambda d: -pi_over_sin(d) * (A(d) - ci) - ci * sinc_correction(d), -0.15, 0.14, 15)[0])
        kq1.append(poly_fit(lambda d: -pi_over_sin(d) * (B(d) - ci) - ci * sinc_correction(d), -0.15, 0.14, 15)[0])
    out['KNearP'], out['KNearQ'] = kp1, kq1
    # Y, small order: P_i(v) = (cos(pi v)/G(i+1+v) - 1/i!)/(v i!), Q_i(v) = (1/G(i+1-v) - 1/i!)/(v i!)
    yp, yq = [], []
    for i in range(19):
        c = 1 / fact(i)
        yp.append(poly_fit(lambda v: (mp.cospi(v) * rgamma(i + 1 + v) - c) / (v * fact(i)), -0.08, 0.11, 12)[0])
        yq.append(poly_fit(lambda v: (rgamma(i + 1 - v) - c) / (v * fact(i)), -0.08, 0.11, 12)[0])
    out['YSmallP'], out['YSmallQ'] = yp, yq
    # Y, near order 1: P'_i = (pi/sin pi d)(cos(pi d) B_i - c_i) + c_i g,
    #                  Q'_i = -(pi/sin pi d)(A_i - c_i) - c_i g
    yp1, yq1 = [], []
    for i in range(16):
        ci = 1 / (fact(i) * fact(i + 1))
        A = lambda d: 1 / fact(i + 1) * rgamma(i + 1 - d)
        B = lambda d: 1 / fact(i) * rgamma(i + 2 + d)
        yp1.append(poly_fit(lambda d: pi_over_sin(d) * (mp.cospi(d) * B(d) - ci) + ci * sinc_correction(d),
                            -0.11, 0.11, 13)[0])
        yq1.append(poly_fit(lambda d: -pi_over_sin(d) * (A(d) - ci) - ci * sinc_correction(d), -0.11, 0.11, 13)[0])
    out['YNearP'], out['YNearQ'] = yp1, yq1
    return out


# ---------------------------------------------------------------------------
# Rational fits written as continued fractions
# ---------------------------------------------------------------------------

def polymul(p, q):
    r = [mpf(0)] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            r[i + j] += a * b
    return r


def polyval_low(p, x):  # p lowest degree first
    s = mpf(0)
    for c in reversed(p):
        s = s * x + c
    return s


def fit_rational(f, a, b, m, extra, npts=None, iterations=6, weight=None):
    """Least-squares rational P/Q, Q monic of degree m, deg P = m + extra, on [a, b].

    Minimises the relative (or weighted) residual at Chebyshev points, with
    Loeb's reweighting, in the scaled variable t = (x - mid)/half; the result
    is brought back to x.  Returns (P, Q) in x, lowest degree first."""
    a, b = mpf(a), mpf(b)
    mid, half = (a + b) / 2, (b - a) / 2
    npts = npts or max(8 * (2 * m + extra + 2), 120)
    # Sample at doubles, where the kernel evaluates (and where the double-precision
    # parts of a target, such as a base asymptotic, are exact functions of x).
    xs = [mpf(float(mid + half * mp.cos(mp.pi * (k + mpf(1) / 2) / npts))) for k in range(npts)]
    ts = [(x - mid) / half for x in xs]
    fs = [f(x) for x in xs]
    ws = [1 / (weight(x) if weight else abs(fx)) for x, fx in zip(xs, fs)]
    degp = m + extra
    nunk = degp + 1 + m
    Qprev = [mpf(1)] * len(xs)
    for _ in range(iterations):
        A = mp.matrix(npts, nunk)
        rhs = mp.matrix(npts, 1)
        for k, (t, fx, w) in enumerate(zip(ts, fs, ws)):
            s = w / Qprev[k]
            tp = mpf(1)
            for j in range(degp + 1):
                A[k, j] = s * tp
                tp *= t
            tp = mpf(1)
            for j in range(m):
                A[k, degp + 1 + j] = -s * fx * tp
                tp *= t
            rhs[k] = s * fx * t ** m
        sol = mp.qr_solve(A, rhs)[0]
        Pt = [sol[j] for j in range(degp + 1)]
        Qt = [sol[degp + 1 + j] for j in range(m)] + [mpf(1)]
        Qprev = [polyval_low(Qt, t) for t in ts]
    def to_x(p):  # p(t) with t = (x - mid)/half
        r = [mpf(0)]
        u = [-mid / half, 1 / half]
        power = [mpf(1)]
        for c in p:
            r = r + [mpf(0)] * (len(power) - len(r))
            for i, pc in enumerate(power):
                r[i] += c * pc
            power = polymul(power, u)
        return r
    P, Q = to_x(Pt), to_x(Qt)
    lead = Q[-1]
    return [c / lead for c in P], [c / lead for c in Q]


def polydivmod(num, den):
    """num, den lowest degree first; returns quotient, remainder."""
    num = list(num)
    q = [mpf(0)] * max(len(num) - len(den) + 1, 1)
    while len(num) >= len(den):
        c = num[-1] / den[-1]
        shift = len(num) - len(den)
        q[shift] = c
        for i, d in enumerate(den):
            num[shift + i] -= c * d
        num.pop()
    return q, num


def to_continued_fraction(P, Q):
    """P/Q (Q monic of degree m, deg P = m + extra) as
    poly(x) + b1/(x + a1 + b2/(x + a2 + ... + bm/(x + am))).
    Returns (quotient polynomial lowest first, [(a1, b1), ..., (am, bm)])."""
    quot, R = polydivmod(P, Q)
    pairs = []
    num, den = R, Q  # value num/den, deg num < deg den, den monic
    while len(den) > 1:
        while len(num) > 0 and len(num) >= len(den):
            num.pop()
        b = num[-1]
        numhat = [c / b for c in num]
        q, S = polydivmod(den, numhat)  # den = numhat (x + a) + S
        assert len(q) == 2 and abs(q[1] - 1) < mpf('1e-40')
        pairs.append((q[0], b))
        num, den = S, numhat
        while len(num) > len(den) - 1:
            num.pop()
    return quot, pairs


def eval_cf_double(quot, pairs, x):
    """The double-precision evaluation the kernel uses."""
    m = len(pairs)
    if m:
        t = x + float(pairs[-1][0])
        for k in range(m - 2, -1, -1):
            t = x + float(pairs[k][0]) + float(pairs[k + 1][1]) / t
        v = float(pairs[0][1]) / t
    else:
        v = 0.0
    c0 = float(quot[0]) if quot else 0.0
    lin = float(quot[1]) if len(quot) > 1 else 0.0
    return (c0 + lin * x) + v if len(quot) > 1 else c0 + v


def check_cf(f, quot, pairs, a, b, weight=None, n=400):
    worst = 0.0
    for k in range(n + 1):
        x = float(mpf(a) + (mpf(b) - mpf(a)) * k / n)
        if x <= float(a) or x >= float(b):
            continue
        exact = f(mpf(x))
        scale = weight(mpf(x)) if weight else abs(exact)
        got = eval_cf_double(quot, pairs, x)
        err = abs(mpf(got) - exact) / scale
        if err != err or err > worst:
            worst = float(err)
    return worst


def best_cf(f, a, b, mmin, mmax, extras, weight=None, target=2.5e-16):
    """The most accurate fit, as the kernel evaluates it in doubles, over the
    pair counts mmin .. mmax and the numerator degrees m + extra (extras: an
    int or a tuple; 1 allows the linear term)."""
    best = None
    if isinstance(extras, int):
        extras = (extras,)
    for extra in extras:
        for m in range(mmin, mmax + 1):
            try:
                P, Q = fit_rational(f, a, b, m, extra, weight=weight)
                quot, pairs = to_continued_fraction(P, Q)
            except (AssertionError, ZeroDivisionError, IndexError, ValueError):
                continue
            if len(quot) < 2:
                quot = list(quot) + [mpf(0)]
            err = check_cf(f, quot, pairs, a, b, weight)
            if best is None or err < best[0]:
                best = (err, m, quot, pairs)
            if err < target:
                return best
    return best


def cf_coefficients(quot, pairs):
    """Storage order: (a_m, b_m), ..., (a_1, b_1), then the constant."""
    c = []
    for a, b in reversed(pairs):
        c += [a, b]
    c.append(quot[0])
    return c


# ---------------------------------------------------------------------------
# Orders 0 and 1
# ---------------------------------------------------------------------------

def order01_fits(log):
    fact = mp.factorial
    psi = lambda k: mp.digamma(k)
    series = {
        'I0': [1 / (4 ** k * fact(k) ** 2) for k in range(10)],
        'I1': [1 / (2 * 4 ** k * fact(k) * fact(k + 1)) for k in range(10)],
        'K0': [psi(k + 1) / (4 ** k * fact(k) ** 2) for k in range(10)],
        'K1': [(psi(k + 1) + psi(k + 2)) / (4 ** k * fact(k) * fact(k + 1)) for k in range(10)],
    }
    funcs = {
        'I0': lambda x: mp.besseli(0, x) * mp.exp(-x),
        'I1': lambda x: mp.besseli(1, x) * mp.exp(-x),
        'K0': lambda x: mp.besselk(0, x) * mp.exp(x),
        'K1': lambda x: mp.besselk(1, x) * mp.exp(x),
    }
    counts = {'I0': [19, 15, 13, 21, 21], 'I1': [17, 17, 13, 19, 21], 'K0': [17, 13, 11, 19, 21],
              'K1': [17, 13, 11, 19, 21]}
    bounds = [(1, 5), (5, 11), (11, 17), (17, 100), (100, 750)]
    tasks = [(name, a, b, (n - 1) // 2) for name in ['I0', 'I1', 'K0', 'K1'] for (a, b), n in zip(bounds, counts[name])]
    results = dict(zip(tasks, POOL.map(order01_task, tasks)))
    fits = {}
    for name in ['I0', 'I1', 'K0', 'K1']:
        rows = []
        for (a, b), n in zip(bounds, counts[name]):
            m = (n - 1) // 2
            err, used, quot, pairs = results[(name, a, b, m)]
            log.write('%s on (%g, %g]: %d coefficients (%d pairs used), max relative error %.3g\n'
                      % (name, a, b, n, used, err))
            # Unused innermost pairs are zero: b/(x + a) with b = 0 adds nothing.
            pairs = pairs + [(mpf(0), mpf(0))] * (m - used)
            rows.append(cf_coefficients(quot, pairs))
        fits[name] = rows
    # Series coefficients, highest degree first (polynomials in x^2).
    return {k: list(reversed(v)) for k, v in series.items()}, fits


# ---------------------------------------------------------------------------
# Airy
# ---------------------------------------------------------------------------

def airy_functions():
    ai = lambda x: mp.airyai(x)
    aip = lambda x: mp.airyai(x, derivative=1)
    bi = lambda x: mp.airybi(x)
    bip = lambda x: mp.airybi(x, derivative=1)
    return {'Ai': ai, 'AiPrime': aip, 'Bi': bi, 'BiPrime': bip}


def zeta(x):
    return mpf(2) / 3 * abs(x) ** mpf(1.5)


def base_asymptotic(name, x):
    """The first terms of the oscillatory expansion, in doubles as the kernel forms them."""
    import math
    x = float(x)
    z = 2.0 / 3.0 * (-x) ** 1.5
    th = z - 0.7853981633974483
    s, c = math.sin(th), math.cos(th)
    r = 1.0 / (z * z)
    q = (-x) ** 0.25
    sp = 1.7724538509055159
    if name == 'Ai':
        return (c * (1 - 0.037133487654320986 * r) + (s / z) * (0.06944444444444445 - 0.03799305912780064 * r)) / (sp * q)
    if name == 'Bi':
        return (-s * (1 - 0.037133487654320986 * r) + (c / z) * (0.06944444444444445 - 0.03799305912780064 * r)) / (sp * q)
    if name == 'AiPrime':
        return q / sp * (s * (1 + 0.04388503086419753 * r) - (c / z) * (0.04246283078989483 * r - 0.09722222222222222))
    return q / sp * (c * (1 + 0.04388503086419753 * r) + (s / z) * (0.04246283078989483 * r - 0.09722222222222222))


AIRY_POSITIVE = {'Ai': [0.2, 1, 2, 5, 12], 'AiPrime': [0.2, 1, 2, 5, 12], 'Bi': [0.2, 1, 2, 4, 7, 12],
                 'BiPrime': [0.2, 1, 2, 4, 7, 12]}
AIRY_Z0 = {'Ai': '-1', 'AiPrime': '-1.018792971647471', 'Bi': '-1.173713222709128', 'BiPrime': '-1'}


def airy_fit_task(task):
    """One fit: (function, kind, index); kind 'positive', 'negative' or 'correction'."""
    name, kind, k = task
    mp.mp.dps = 40
    f = airy_functions()[name]
    sign = -1 if name.startswith('Ai') else 1
    z0 = mpf(AIRY_Z0[name])
    if kind == 'positive':
        a, b = AIRY_POSITIVE[name][k], AIRY_POSITIVE[name][k + 1]
        g = f if (name.startswith('Bi') and k == 0) else (lambda x: f(x) * mp.exp(-sign * zeta(x)))
        err, m, quot, pairs = best_cf(g, a, b, 4, 14, (1, 0))
        text = '%s on [%g, %g): m = %d, max relative error %.3g' % (name, a, b, m, err)
    elif kind == 'negative':
        # The interval ends at the first zero: the error is measured against
        # the amplitude, as next to every zero on the oscillating side.
        amplitude = lambda x: mpf('0.5')
        err, m, quot, pairs = best_cf(f, z0, -0.2, 4, 14, (1, 0), weight=amplitude)
        text = '%s on (%s, -0.2]: m = %d, max error / 0.5 %.3g' % (name, mp.nstr(z0, 17), m, err)
    else:
        t = k
        lo, hi = mpf(-t - 1), (z0 if t == 1 else mpf(-t))
        power = mpf(0.25) if name.endswith('Prime') else mpf(-0.25)
        envelope = lambda x: abs(x) ** power / mp.sqrt(mp.pi)
        corr = lambda x: f(x) - mpf(base_asymptotic(name, x))
        err, m, quot, pairs = best_cf(corr, lo, hi, 3, 14, (1, 0), weight=envelope, target=1.2e-16)
        text = '%s correction trunc(x) = %d: m = %d, max error / envelope %.3g' % (name, -t, m, err)
    return text, quot, pairs


def airy_fits(log):
    import multiprocessing
    tasks = []
    for name in ['Ai', 'AiPrime', 'Bi', 'BiPrime']:
        tasks += [(name, 'positive', k) for k in range(len(AIRY_POSITIVE[name]) - 1)]
        tasks.append((name, 'negative', 0))
        tasks += [(name, 'correction', t) for t in range(1, 12)]
    with multiprocessing.Pool(6) as pool:
        results = pool.map(airy_fit_task, tasks)
    out = {}
    for (name, _, _), (text, quot, pairs) in zip(tasks, results):
        log.write(text + '\n')
        out.setdefault(name, []).append((quot, pairs))
    return out


# ---------------------------------------------------------------------------
# Output
# ---------------------------------------------------------------------------

HEADER = """// Generated by scripts/gen_bessel_airy_tables.py from high-precision values
// (mpmath); do not edit by hand. Run the script again to regenerate.
"""


def emit_array(out, ctype, name, values, per_line=4):
    out.write('%s %s[%d] = {\n' % (ctype, name, len(values)))
    for i in range(0, len(values), per_line):
        out.write('    ' + ', '.join(dstr(v) for v in values[i:i + per_line]) + ',\n')
    out.write('};\n')


def emit_matrix(out, name, rows, ctype='const double'):
    cols = len(rows[0])
    out.write('%s %s[%d][%d] = {\n' % (ctype, name, len(rows), cols))
    for row in rows:
        out.write('    {' + ', '.join(dstr(v) for v in row) + '},\n')
    out.write('};\n')


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    parts = sys.argv[2:] or ['bessel', 'airy']
    log = sys.stderr
    if 'bessel' in parts:
        write_bessel(root, log)
    if 'airy' in parts:
        write_airy(root, log)


def write_bessel(root, log):
    global POOL
    import multiprocessing
    POOL = multiprocessing.Pool(8)
    with open(root + '/src/hfloat/bessel_tables.cpp', 'w') as out:
        out.write(HEADER)
        out.write('#include "hfloat/bessel_tables.h"\n\n')
        emit_matrix(out, 'DebyeCoefficientTable', debye_table())
        log.write('Debye table done\n')
        polys = series_polynomials()
        for key in ['KSmallP', 'KSmallQ', 'KNearP', 'KNearQ', 'YSmallP', 'YSmallQ', 'YNearP', 'YNearQ']:
            emit_matrix(out, 'Bessel' + key + 'Table', polys[key])
        log.write('series polynomials done\n')
        series, fits = order01_fits(log)
        for name in ['I0', 'I1', 'K0', 'K1']:
            emit_array(out, 'const double', 'Bessel' + name + 'Series', series[name])
            for k, row in enumerate(fits[name]):
                emit_array(out, 'const double', 'Bessel%sFraction%d' % (name, k), row)
        nodes, values, weights = k_grid()
        emit_array(out, 'const double', 'BesselKGridNodes', nodes)
        emit_matrix(out, 'BesselKGridValues', values)
        emit_matrix(out, 'BesselKGridWeights', weights)
        log.write('K grid done\n')
        emit_matrix(out, 'BesselYGridValues', y_grid())
        log.write('Y grid done\n')


def write_airy(root, log):
    fits = airy_fits(log)
    with open(root + "/src/hfloat/airy_tables.cpp", "w") as out:
        out.write(HEADER)
        out.write('#include "hfloat/airy_tables.h"\n\n')
        for name, rows in fits.items():
            names = []
            for k, (quot, pairs) in enumerate(rows):
                c = cf_coefficients(quot, pairs)
                lin = quot[1] if len(quot) > 1 else mpf(0)
                arr = 'k%sFit%d' % (name, k)
                out.write('static ')
                emit_array(out, 'const double', arr, c)
                names.append('{%d, %s, %s}' % (len(c), dstr(lin), arr))
            out.write('const AiryFit Airy%sFits[%d] = {\n    %s,\n};\n' % (name, len(rows), ',\n    '.join(names)))


if __name__ == '__main__':
    main()
