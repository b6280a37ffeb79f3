// The version program of the kernel's Java check: the running machine's
// version on the first line, in the form the kernel reads ("1.8.0_181", "17.0.15").
public final class version {
    private version() {}

    public static void main(String[] args) {
        System.out.println(System.getProperty("java.version"));
    }
}
