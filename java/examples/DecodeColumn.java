import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;

import org.zelkimport.ZelkImport;

/**
 * A JDBC recipe: reads a column of packed text, decodes it a batch at a time
 * on every core, and writes the texts back beside their keys. A value that
 * has no text is written as NULL.
 *
 * <pre>
 * java -cp zelkimport-VERSION.jar:postgresql.jar DecodeColumn.java \
 *   'jdbc:postgresql://127.0.0.1:5432/mydb?user=me' \
 *   'SELECT id, payload FROM export' \
 *   'INSERT INTO decoded (id, text) VALUES (?, ?)'
 * </pre>
 */
public class DecodeColumn {
    /** Rows a round trip and a batch: large enough to keep every core busy. */
    private static final int BATCH = 10_000;

    public static void main(String[] args) throws SQLException {
        if (args.length != 3) {
            System.err.println("usage: DecodeColumn JDBC_URL 'SELECT key, packed ...' 'INSERT ... (?, ?)'");
            System.exit(2);
        }
        try (Connection connection = DriverManager.getConnection(args[0])) {
            // A fetch size streams the rows only inside a transaction.
            connection.setAutoCommit(false);
            long rows = 0;
            try (Statement select = connection.createStatement();
                 PreparedStatement insert = connection.prepareStatement(args[2])) {
                select.setFetchSize(BATCH);
                try (ResultSet rs = select.executeQuery(args[1])) {
                    List<Object> keys = new ArrayList<>(BATCH);
                    List<String> packed = new ArrayList<>(BATCH);
                    boolean more = true;
                    while (more) {
                        more = rs.next();
                        if (more) {
                            keys.add(rs.getObject(1));
                            packed.add(rs.getString(2));
                        }
                        if (packed.size() == BATCH || (!more && !packed.isEmpty())) {
                            List<String> texts = ZelkImport.decodeAll(packed);
                            for (int i = 0; i < texts.size(); i++) {
                                insert.setObject(1, keys.get(i));
                                insert.setString(2, texts.get(i));
                                insert.addBatch();
                            }
                            insert.executeBatch();
                            rows += texts.size();
                            keys.clear();
                            packed.clear();
                        }
                    }
                }
            }
            connection.commit();
            System.out.println(rows + " rows decoded");
        }
    }
}
