// Static methods that the Java external tests call.
public class KovraJavaTest {
    public static int add(int a, int b) { return a + b; }

    public static String up(String s) { return s.toUpperCase(); }

    public static double sum(double[][] m) {
        double t = 0;
        for (double[] row : m) for (double x : row) t += x;
        return t;
    }

    public static boolean check(int n, String s, double[][] m) { return n == s.length() && m.length == n; }

    public static long maxMemory() { return Runtime.getRuntime().maxMemory(); }

    public static String property(String name) { return System.getProperty(name, "none"); }

    public static String mark(String value) {
        System.setProperty("kovra.mark", value);
        return value;
    }

    public static int[] squares(int n) {
        int[] r = new int[n];
        for (int i = 0; i < n; i++) r[i] = (i + 1) * (i + 1);
        return r;
    }

    public static int[][] grid(int n) {
        int[][] g = new int[n][n + 1];
        for (int i = 0; i < n; i++) for (int j = 0; j <= n; j++) g[i][j] = 10 * i + j;
        return g;
    }

    public static float[] halves(float[] a) {
        float[] r = new float[a.length];
        for (int i = 0; i < a.length; i++) r[i] = a[i] / 2;
        return r;
    }

    public static String yesno(boolean b, char c) { return (b ? "yes" : "no") + c; }

    public static int fail(int n) { throw new IllegalStateException("refused " + n); }

    public static void halt(int code) { System.exit(code); }

    // The loader of this class: a new one after each restart that closes the machine.
    public static int loaderId() { return System.identityHashCode(KovraJavaTest.class.getClassLoader()); }

    private static int counter;

    public static int bump() { return ++counter; }
}
